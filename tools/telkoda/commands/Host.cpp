// SPDX-License-Identifier: Apache-2.0
#include "Host.h"

#include "InputFile.h"

#include "WideText.h"
#include "WindowsFileName.h"

#include "OdAnsiString.h"

namespace {
// Set only by the session that started the platform; null means the next session starts it.
HostSession* g_pCurrent = nullptr;
}

void HostServices::incrementReferences() {
  ++m_nRefs;
}
void HostServices::decrementReferences() {
  --m_nRefs;
}
OdInt32 HostServices::numRefs() const {
  return m_nRefs.load();
}

OdStreamBufPtr HostServices::createFile(const OdString& fileName, Oda::FileAccessMode accessMode,
                                        Oda::FileShareMode shareMode,
                                        Oda::FileCreationDisposition creationDisposition) {
  // The name must equal the lent path's text exactly: another spelling of the same path goes to
  // the base class and opens the file anew.
  if (m_pLent != nullptr && accessMode == Oda::kFileRead &&
      creationDisposition == Oda::kOpenExisting && fileName == cli::odFileName(m_pLent->path()))
    return m_pLent->stream();
  return TELKODServices::createFile(fileName, accessMode, shareMode, creationDisposition);
}

HostSession::HostSession(const std::string& prefix) {
  // A joining session leaves m_pOwned null and ignores its prefix. It must not outlive the
  // starter, whose services it borrows.
  if (g_pCurrent != nullptr) {
    m_pServices = g_pCurrent->m_pServices;
    return;
  }
  m_pOwned.reset(new HostServices);
  m_pServices = m_pOwned.get();
  odrxInitialize(m_pServices);
  m_pServices->setPrefix(cli::odText(prefix));
  m_pServices->disableOutput(false);
  // Published last, so a throw above leaves no session to join.
  g_pCurrent = this;
}

HostSession::~HostSession() {
  if (!m_pOwned) return;
  g_pCurrent = nullptr;
  // The body runs before m_pOwned is destroyed, so the services still exist here.
  odrxUninitialize();
}

HostSession* HostSession::current() {
  return g_pCurrent;
}

LentInput::LentInput(const cli::InputFile& input) {
  if (HostSession* pSession = HostSession::current()) {
    m_pServices = &pSession->services();
    m_pServices->lend(&input);
  }
}

LentInput::~LentInput() {
  // Clears rather than restores: an inner loan's end also ends an outer one.
  if (m_pServices != nullptr) m_pServices->lend(nullptr);
}

std::string toUtf8(const OdString& text) {
  return cli::utf8Of(text);
}

std::string reasonOf(const OdError& error, const std::string& fileName) {
  std::string text = toUtf8(error.description());
  const std::string lead = fileName + ": ";
  // With fileName "a.bmp", "a.bmp: not found" becomes "not found"; text without that lead stays
  // whole.
  if (text.compare(0, lead.size(), lead) == 0) text.erase(0, lead.size());
  return text;
}
