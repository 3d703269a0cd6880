/*
 * Starts the platform for the outermost HostSession and shuts it down when that session ends.
 * Sessions made meanwhile borrow its services and must end before it. The text helpers turn
 * platform strings into std::string.
 */
#include "Host.h"

#include "OdAnsiString.h"

namespace {
HostSession* g_pCurrent = nullptr;
}

void HostServices::incrementReferences() {
  ++m_nRefs;
}
// Reaching zero deletes nothing: the session that made the services owns them through m_pOwned.
void HostServices::decrementReferences() {
  --m_nRefs;
}
OdInt32 HostServices::numRefs() const {
  return m_nRefs.load();
}

HostSession::HostSession(const std::string& prefix) {
  if (g_pCurrent != nullptr) {
    m_pServices = g_pCurrent->m_pServices;
    return;
  }
  m_pOwned.reset(new HostServices);
  m_pServices = m_pOwned.get();
  odrxInitialize(m_pServices);
  m_pServices->setPrefix(OdString(prefix.c_str()));
  m_pServices->disableOutput(false);
  g_pCurrent = this;
}

HostSession::~HostSession() {
  if (!m_pOwned) return;
  g_pCurrent = nullptr;
  odrxUninitialize();
}

HostSession* HostSession::current() {
  return g_pCurrent;
}

std::string toUtf8(const OdString& text) {
  return OdAnsiString(text).c_str();
}

std::string reasonOf(const OdError& error, const std::string& fileName) {
  std::string text = toUtf8(error.description());
  const std::string lead = fileName + ": ";
  // With fileName "a.bin", "a.bin: no access" becomes "no access".
  if (text.compare(0, lead.size(), lead) == 0) text.erase(0, lead.size());
  return text;
}
