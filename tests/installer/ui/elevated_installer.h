// File: tests/installer/ui/elevated_installer.h
//
// The real installer run as root (the stand-in's elevation) for a user of the machine, played
// by kOtherUser (tests/support/other_user.h): the user's own home, which the installer is
// given as HOME (and XDG_DATA_HOME), holds what only the user should decide over, and the
// machine's user profile (C:\Users\korvane) is the user's, as it makes the user the one who
// started the installer. The machine folder is opened to the user for reading, as a shared
// machine's is, so the user can run what the installer installed.
//
// Needs root: SkipUnlessRoot() skips the calling test alone, with the reason, otherwise.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/installer/ui/installer_gui.h"

namespace korvane::testing {

class ElevatedInstallerFixture : public InstallerGuiFixture {
 protected:
  void TearDown() override;

  // Skips the test (IsSkipped() then holds) when this process is not root.
  void SkipUnlessRoot();
  // The user's home (theirs, searchable by all) and the profile given to `owner`;
  // machine.json is the base one, uploads refused, with the given fields.
  void PrepareMachine(uid_t owner, const nlohmann::json& extra = nlohmann::json::object());
  // The environment the user starts the installer with: HOME and XDG_DATA_HOME in their home.
  std::vector<std::string> UserEnvironment() const;
  // A file in the user's home, theirs, with the mode given; its host path.
  std::string WriteUserFile(const std::string& relative, const std::string& content, unsigned mode = 0644);
  const std::string& home() const { return home_; }
  // root's home in the password database (what sudo gives as HOME).
  static std::string RootsHome();
  // The lines of a file (empty when there is none).
  static std::vector<std::string> Lines(const std::string& path);

 private:
  std::string home_;
  uid_t user_ = 0;
};

}  // namespace korvane::testing
