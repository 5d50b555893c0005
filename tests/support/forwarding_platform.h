// A platform for tests that hands every part to another platform (a built
// machine); a test derives from it and overrides the parts it changes.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace talvor::testing {

class ForwardingPlatform : public platform::IPlatform {
 public:
  explicit ForwardingPlatform(std::unique_ptr<platform::IPlatform> inner) : m_inner(std::move(inner)) {}
  platform::IRegistry& Registry() override { return m_inner->Registry(); }
  platform::IFileSystem& Files() override { return m_inner->Files(); }
  platform::ISystemInfo& System() override { return m_inner->System(); }
  platform::IVersionInfo& Versions() override { return m_inner->Versions(); }
  platform::IShellLinks& ShellLinks() override { return m_inner->ShellLinks(); }
  platform::IHelperLibraries& Helpers() override { return m_inner->Helpers(); }
  platform::IHostWindow& HostWindow() override { return m_inner->HostWindow(); }
  platform::IServices& Services() override { return m_inner->Services(); }
  platform::IProcesses& Processes() override { return m_inner->Processes(); }
  platform::INetwork& Network() override { return m_inner->Network(); }
  platform::IUrlHistory& UrlHistory() override { return m_inner->UrlHistory(); }
  void SetScanning(bool scanning) override { m_inner->SetScanning(scanning); }
  bool AllowScanChange(const std::string& what) override { return m_inner->AllowScanChange(what); }

 protected:
  std::unique_ptr<platform::IPlatform> m_inner;
};

}  // namespace talvor::testing
