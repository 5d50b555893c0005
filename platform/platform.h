// The one boundary to an operating system. Every scanner, primitive and report
// reaches the machine only through the interfaces returned here.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/helper_library.h"
#include "platform/host_window.h"
#include "platform/network.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shell_link.h"
#include "platform/system_info.h"
#include "platform/url_history.h"
#include "platform/version_info.h"
#include "platform/win32_types.h"

namespace talvor::platform {

class IPlatform {
 public:
  virtual ~IPlatform() = default;
  virtual IRegistry& Registry() = 0;
  virtual IFileSystem& Files() = 0;
  virtual ISystemInfo& System() = 0;
  virtual IVersionInfo& Versions() = 0;
  virtual IShellLinks& ShellLinks() = 0;
  virtual IHelperLibraries& Helpers() = 0;
  virtual IHostWindow& HostWindow() = 0;
  // The service control manager.
  virtual IServices& Services() = 0;
  virtual IProcesses& Processes() = 0;
  virtual INetwork& Network() = 0;
  // The browser's URL cache and history store; a platform without them
  // answers that neither opens.
  virtual IUrlHistory& UrlHistory();

  // The engine marks each scan (the module scans, the browser scans, the
  // report): true when one starts, false when it ends. A machine that keeps
  // scans from changing it refuses every write between the two.
  virtual void SetScanning(bool scanning) = 0;
  // Asked by a scan before each change it makes to the machine (marking a
  // disabled entry, moving an older store). True when the change may go
  // ahead. False when this machine keeps scans from changing it (an offline
  // installation opened without scan changes, a machine opened read-only);
  // the platform has then told the host that `what` was skipped. `what` is
  // engine text naming the change, e.g. "moving the old disabled store C:\...".
  virtual bool AllowScanChange(const std::string& what) = 0;
};

// Marks the span of one scan on the platform in use (SetScanning).
class ScanSpan {
 public:
  ScanSpan();
  ~ScanSpan();
  ScanSpan(const ScanSpan&) = delete;
  ScanSpan& operator=(const ScanSpan&) = delete;

 private:
  IPlatform& m_platform;
};

// The platform in use. The first call without an installed platform creates
// the backend's default (CreateDefaultPlatform); that never fails: a backend
// without a machine answers like an empty system.
IPlatform& Get();
// Replaces the platform in use (tests, machine selection). Returns the old one.
std::unique_ptr<IPlatform> Install(std::unique_ptr<IPlatform> platform);
// True once a platform is installed or created.
bool IsInstalled();
// Called after every Install and after the default is created on first use,
// so that facts prepared from the old machine (lower-cased system folders,
// cached folder lookups) are prepared again.
void AddInstallListener(void (*listener)());

// Called when the outermost scan span begins (true) and when it ends
// (false), so that what a scan may keep about the machine's files (facts
// read once per scan) is dropped when the next scan begins.
void AddScanListener(void (*listener)(bool beginning));

// Provided by the backend linked into the engine (machine backend on Linux,
// Win32 backend on Windows).
std::unique_ptr<IPlatform> CreateDefaultPlatform();

}  // namespace talvor::platform
