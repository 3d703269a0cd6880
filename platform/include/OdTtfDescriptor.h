// SPDX-License-Identifier: Apache-2.0
// What identifies a TrueType font: its typeface, file name, weight, slant, character set and
// pitch-and-family byte.
#ifndef OD_TTF_DESCRIPTOR_H
#define OD_TTF_DESCRIPTOR_H

#include "OdString.h"

// A plain value that carries the facts of one font request;
// OdDbBaseHostAppServices::ttfFileNameByDescriptor takes it to look for a font file. Nothing is
// checked or normalised: each setter replaces one field and leaves the others, so a new typeface
// keeps the old file name until that is set too. Of these fields, that lookup reads the file name
// alone.
class OdTtfDescriptor {
 public:
  // Both strings start empty and the member initialisers supply the rest. With an empty file name
  // the font lookup returns false.
  OdTtfDescriptor() = default;
  OdTtfDescriptor(const OdString& typeface, const OdString& fileName, bool bold = false,
                  bool italic = false, int charset = 0, int pitchAndFamily = 0)
      : m_typeface(typeface),
        m_fileName(fileName),
        m_bold(bold),
        m_italic(italic),
        m_charset(charset),
        m_pitchAndFamily(pitchAndFamily) {}

  const OdString& typeface() const { return m_typeface; }
  const OdString& fileName() const { return m_fileName; }
  bool isBold() const { return m_bold; }
  bool isItalic() const { return m_italic; }
  int charset() const { return m_charset; }
  int pitchAndFamily() const { return m_pitchAndFamily; }

  void setTypeface(const OdString& typeface) { m_typeface = typeface; }
  void setFileName(const OdString& fileName) { m_fileName = fileName; }
  void setBold(bool bold) { m_bold = bold; }
  void setItalic(bool italic) { m_italic = italic; }
  void setCharset(int charset) { m_charset = charset; }
  void setPitchAndFamily(int pitchAndFamily) { m_pitchAndFamily = pitchAndFamily; }

 private:
  OdString m_typeface;
  OdString m_fileName;
  bool m_bold = false;
  bool m_italic = false;
  int m_charset = 0;
  int m_pitchAndFamily = 0;
};

#endif  // OD_TTF_DESCRIPTOR_H
