// A platform for tests that hands every part to another platform (a built
// machine); a test derives from it and overrides the parts it changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvor::testing {

// A file system that hands every call to another; a test derives from it and
// overrides the calls it watches or changes.
class ForwardingFiles : public platform::IFileSystem {
 public:
  // Keeps a reference and owns nothing, so inner must outlive this object. Arguments and results
  // pass through unchanged, and a derived class alters just the calls it overrides.
  explicit ForwardingFiles(platform::IFileSystem& inner) : m_in(inner) {}
  long GetInfo(const std::string& p, platform::FileInfo* i) override { return m_in.GetInfo(p, i); }
  long SetAttributes(const std::string& p, uint32_t a) override { return m_in.SetAttributes(p, a); }
  long ReadFile(const std::string& p, std::string* b) override { return m_in.ReadFile(p, b); }
  // The reader handed back comes straight from the inner file system, so reads made through it do
  // not pass this object again. A test that watches reads has to override this call as well as
  // ReadFile.
  long OpenForReading(const std::string& p, std::unique_ptr<platform::IFileReader>* r) override {
    return m_in.OpenForReading(p, r);
  }
  long WriteFile(const std::string& p, const std::string& b, platform::WriteMode m) override {
    return m_in.WriteFile(p, b, m);
  }
  long CopyFile(const std::string& f, const std::string& t, bool x) override { return m_in.CopyFile(f, t, x); }
  long DeleteFile(const std::string& p) override { return m_in.DeleteFile(p); }
  long MoveFile(const std::string& f, const std::string& t, bool r) override { return m_in.MoveFile(f, t, r); }
  // Separate from MoveFile: an override of one does not see calls to the other.
  long MoveFileAtBoot(const std::string& f, const std::string& t, bool r) override {
    return m_in.MoveFileAtBoot(f, t, r);
  }
  long CreateDirectory(const std::string& p) override { return m_in.CreateDirectory(p); }
  long RemoveDirectory(const std::string& p) override { return m_in.RemoveDirectory(p); }
  long FindFiles(const std::string& p, std::vector<platform::FindEntry>* e) override { return m_in.FindFiles(p, e); }
  bool SearchPath(const std::string& n, const std::string& x, std::string* f) override {
    return m_in.SearchPath(n, x, f);
  }
  long GetShortPathName(const std::string& p, std::string* o) override { return m_in.GetShortPathName(p, o); }
  long GetLongPathName(const std::string& p, std::string* o) override { return m_in.GetLongPathName(p, o); }
  bool SameFile(const std::string& a, const std::string& b) override { return m_in.SameFile(a, b); }
  uint32_t GetDriveType(const std::string& r) override { return m_in.GetDriveType(r); }
  int GrantAccess(const std::string& p) override { return m_in.GrantAccess(p); }

 protected:
  // Protected so that an override can still make the real call. A call through m_in goes past the
  // overrides of the derived class.
  platform::IFileSystem& m_in;
};

// To replace one part, override its getter. Calls that the inner platform makes to its own parts
// still reach those parts, not the replacement.
class ForwardingPlatform : public platform::IPlatform {
 public:
  // Takes ownership of inner, which must not be null: the methods go through m_inner without a
  // check.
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
  // A base class member is constructed before the members of a derived class and destroyed after
  // them. A derived platform can therefore hold a ForwardingFiles built on m_inner->Files() and
  // return it from its own Files().
  std::unique_ptr<platform::IPlatform> m_inner;
};

}  // namespace talvor::testing
