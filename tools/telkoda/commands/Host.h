// SPDX-License-Identifier: Apache-2.0
// The host's services object and the session that runs the platform with it.
#ifndef TELKODA_HOST_H
#define TELKODA_HOST_H

#include "TELKODServices.h"

#include <atomic>
#include <memory>
#include <string>

namespace cli {
class InputFile;
}

// TELKODServices completed with reference operations. The session owns the object; references
// are only counted, so the platform may add and drop them freely while the session runs.
class HostServices : public TELKODServices {
 public:
  void incrementReferences() override;
  void decrementReferences() override;
  OdInt32 numRefs() const override;

  // An open for reading of the lent input's name gets a stream over that input, so that the
  // library reads the very file that the host opened, through its one open file.
  OdStreamBufPtr createFile(
      const OdString& fileName, Oda::FileAccessMode accessMode = Oda::kFileRead,
      Oda::FileShareMode shareMode = Oda::kShareDenyNo,
      Oda::FileCreationDisposition creationDisposition = Oda::kOpenExisting) override;
  void lend(const cli::InputFile* pInput) { m_pLent = pInput; }

 private:
  std::atomic<OdInt32> m_nRefs{1};
  const cli::InputFile* m_pLent = nullptr;
};

// Runs the platform with a HostServices object: initialised with the prefix set and output
// enabled, uninitialised at the end (before the services object goes). A session opened while
// another runs joins it: it uses the running services and stops nothing.
class HostSession {
 public:
  explicit HostSession(const std::string& prefix = std::string());
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  HostServices& services() { return *m_pServices; }
  // The session that started the platform, or null.
  static HostSession* current();

 private:
  std::unique_ptr<HostServices> m_pOwned;
  HostServices* m_pServices = nullptr;
};

// Lends an input to the running session's services while it lives (nothing without a session).
class LentInput {
 public:
  explicit LentInput(const cli::InputFile& input);
  ~LentInput();
  LentInput(const LentInput&) = delete;
  LentInput& operator=(const LentInput&) = delete;

 private:
  HostServices* m_pServices = nullptr;
};

// UTF-8 text of an OdString, and the reason part of an error about a file (its description
// without the leading "<file>: ").
std::string toUtf8(const OdString& text);
std::string reasonOf(const OdError& error, const std::string& fileName);

#endif  // TELKODA_HOST_H
