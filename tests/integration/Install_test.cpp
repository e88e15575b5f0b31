// make install and make package from the build under test: the install rules run into a DESTDIR,
// the Debian package is made with CPack, and the files are checked with the tools a distribution
// uses (dpkg-deb, lintian, desktop-file-validate, man, bash).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/SmtpServer.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH.
Outcome Execute(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"/usr/bin/env"};
  command.insert(command.end(), argv.begin(), argv.end());
  Outcome run;
  run.status = RunProcess(command, "", run.out, run.err);
  return run;
}

// The regular files under `root`, as "./usr/bin/hongyan" (the way dpkg-deb names them).
std::set<std::string> FilesUnder(const std::string& root) {
  const Outcome find = Execute({"find", root, "-type", "f", "-printf", "./%P\\n"});
  EXPECT_EQ(find.status, 0) << find.err;
  std::set<std::string> files;
  std::istringstream lines(find.out);
  for (std::string line; std::getline(lines, line);) files.insert(line);
  return files;
}

// The regular files of a .deb, from dpkg-deb --contents (its last column; directories end in "/").
std::set<std::string> FilesInPackage(const std::string& deb) {
  const Outcome contents = Execute({"dpkg-deb", "--contents", deb});
  EXPECT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (!path.empty() && path.back() != '/') files.insert(path);
  }
  return files;
}

// One install into a DESTDIR and one package, made when a test first needs them and shared by
// the tests of one run.
class InstallTest : public ::testing::Test {
 protected:
  static TempDir& Dir() {
    static TempDir dir;
    return dir;
  }
  static const Outcome& Installed() {
    static const Outcome install = Execute(
        {"DESTDIR=" + Root(), "cmake", "--install", HONGYAN_BINARY_DIR, "--prefix", "/usr"});
    return install;
  }
  static const Outcome& Packaged() {
    static const Outcome package = Execute({"cpack", "-G", "DEB", "--config",
                                            std::string(HONGYAN_BINARY_DIR) + "/CPackConfig.cmake",
                                            "-B", Dir().Path() + "/package"});
    return package;
  }
  static std::string Root() { return Dir().Path() + "/root"; }
  static std::string Deb() { return Dir().Path() + "/package/hongyan_1.0.0_amd64.deb"; }
};

TEST_F(InstallTest, FilesLandWhereThePackageSays) {
  ASSERT_EQ(Installed().status, 0) << Installed().out << Installed().err;
  ASSERT_EQ(Packaged().status, 0) << Packaged().out << Packaged().err;
  const std::set<std::string> installed = FilesUnder(Root());
  EXPECT_EQ(installed, FilesInPackage(Deb()));
  const struct {
    const char* path;
    bool program;
  } expected[] = {
      {"./usr/bin/hongyan-send", true},
      {"./usr/bin/hongyan", true},
      {"./usr/share/applications/hongyan.desktop", false},
      {"./usr/share/icons/hicolor/scalable/apps/hongyan.svg", false},
      {"./usr/share/man/man1/hongyan-send.1.gz", false},
      {"./usr/share/man/man1/hongyan.1.gz", false},
      {"./usr/share/bash-completion/completions/hongyan-send", false},
      {"./usr/share/doc/hongyan/changelog.gz", false},
      {"./usr/lib/systemd/user/hongyan-flush.service", false},
      {"./usr/lib/systemd/user/hongyan-flush.timer", false},
  };
  for (const auto& file : expected) {
    EXPECT_EQ(installed.count(file.path), 1u) << file.path;
    struct stat info {};
    ASSERT_EQ(stat((Root() + "/" + file.path).c_str(), &info), 0) << file.path;
    EXPECT_EQ((info.st_mode & 0111) != 0, file.program) << file.path;
  }
  const Outcome version = Execute({Root() + "/usr/bin/hongyan-send", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "hongyan-send 1.0.0\n");
}

// The user timer's service runs the installed hongyan-send; with an empty outbox and no settings
// at all it has nothing to do, and says nothing (the journal would collect a line every 5 minutes).
TEST_F(InstallTest, TheOutboxTimerRunsAFlushThatNeedsNothingWhenTheOutboxIsEmpty) {
  ASSERT_EQ(Installed().status, 0) << Installed().err;
  const Outcome unit = Execute({"cat", Root() + "/usr/lib/systemd/user/hongyan-flush.service"});
  ASSERT_EQ(unit.status, 0) << unit.err;
  const std::string key = "\nExecStart=";
  const size_t at = unit.out.find(key);
  ASSERT_NE(at, std::string::npos) << unit.out;
  const std::string command =
      unit.out.substr(at + key.size(), unit.out.find('\n', at + 1) - at - key.size());
  ASSERT_EQ(command, "hongyan-send --flush=due");
  const Outcome timer = Execute({"cat", Root() + "/usr/lib/systemd/user/hongyan-flush.timer"});
  EXPECT_NE(timer.out.find("OnUnitActiveSec=5min"), std::string::npos) << timer.out;
  const TempDir home;
  const Outcome flush =
      Execute({"XDG_CONFIG_HOME=" + home.Path() + "/config",
               "XDG_DATA_HOME=" + home.Path() + "/data", "XDG_STATE_HOME=" + home.Path() + "/state",
               Root() + "/usr/bin/hongyan-send", "--flush=due"});
  EXPECT_EQ(flush.status, 0) << flush.err;
  EXPECT_EQ(flush.out + flush.err, "");
}

TEST_F(InstallTest, DesktopEntryValidatesAndNamesTheWindow) {
  ASSERT_EQ(Installed().status, 0) << Installed().err;
  const std::string entry = Root() + "/usr/share/applications/hongyan.desktop";
  const Outcome validate = Execute({"desktop-file-validate", entry});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.out + validate.err, "");
  const std::string text = ReadWholeFile(entry);
  for (const char* line : {"Name=Hongyan\n", "Name[zh_TW]=\xe9\xb4\xbb\xe9\x9b\x81\n",
                           "Exec=hongyan\n", "Icon=hongyan\n", "Categories=Network;Email;\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The icon is an SVG drawing that a renderer can read.
  const Outcome render =
      Execute({"rsvg-convert", "-w", "64", "-h", "64", "-o", Dir().Path() + "/icon.png",
               Root() + "/usr/share/icons/hicolor/scalable/apps/hongyan.svg"});
  EXPECT_EQ(render.status, 0) << render.err;
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarnings) {
  ASSERT_EQ(Installed().status, 0) << Installed().err;
  const struct {
    const char* page;
    std::vector<std::string> sections;  // texts the rendered page must hold
  } pages[] = {
      {"hongyan-send.1.gz",
       {"NAME\n       hongyan-send ", "SENDMAIL OPTIONS", "EXIT STATUS", "-oi", "--password-file"}},
      {"hongyan.1.gz", {"NAME\n       hongyan ", "OPTIONS", "FILES", "--locale"}},
  };
  for (const auto& page : pages) {
    const Outcome man = Execute({"MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "--warnings", "-l",
                                 Root() + "/usr/share/man/man1/" + page.page});
    EXPECT_EQ(man.status, 0) << page.page << ": " << man.err;
    EXPECT_EQ(man.err, "") << page.page;
    for (const std::string& text : page.sections) {
      EXPECT_NE(man.out.find(text), std::string::npos) << page.page << ": " << text;
    }
  }
}

// The completion offers every long option that --help lists, and the sendmail mode's -t.
TEST_F(InstallTest, BashCompletionOffersTheOptions) {
  ASSERT_EQ(Installed().status, 0) << Installed().err;
  const std::string program = Root() + "/usr/bin/hongyan-send";
  const std::string script = "source " + Root() +
                             "/usr/share/bash-completion/completions/hongyan-send\n" +
                             "complete -p hongyan-send >/dev/null || exit 3\n"
                             "COMP_WORDS=(" +
                             program +
                             " --); COMP_CWORD=1; _hongyan_send; echo \"${COMPREPLY[*]}\"\n"
                             "COMP_WORDS=(" +
                             program +
                             " -); COMP_CWORD=1; _hongyan_send; echo \"${COMPREPLY[*]}\"\n"
                             "COMP_WORDS=(" +
                             program +
                             " --encoding ''); COMP_CWORD=2; _hongyan_send; "
                             "echo \"${COMPREPLY[*]}\"\n";
  const Outcome bash = Execute({"bash", "--norc", "-c", script});
  ASSERT_EQ(bash.status, 0) << bash.err;
  std::istringstream lines(bash.out);
  std::string longOptions, shortOptions, encodings;
  std::getline(lines, longOptions);
  std::getline(lines, shortOptions);
  std::getline(lines, encodings);
  const Outcome help = Execute({program, "--help"});
  for (const char* option : {"--host", "--port", "--user", "--password-file", "--settings",
                             "--from", "--to", "--attach", "--verbose", "--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_NE((" " + longOptions + " ").find(std::string(" ") + option + " "), std::string::npos)
        << option << " in " << longOptions;
  }
  for (const char* option : {"-t", "-i", "-oi", "-f"}) {
    EXPECT_NE((" " + shortOptions + " ").find(std::string(" ") + option + " "), std::string::npos)
        << option << " in " << shortOptions;
  }
  EXPECT_EQ(encodings, "mime uue xxe");
}

// lintian's verdict on the package. The one error it is allowed is the missing copyright file: the
// project has not chosen its licence yet, and the package cannot state one.
TEST_F(InstallTest, LintianFindsNothingButTheMissingCopyright) {
  ASSERT_EQ(Packaged().status, 0) << Packaged().err;
  const Outcome lintian = Execute({"lintian", "--no-tag-display-limit", Deb()});
  std::vector<std::string> findings;
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings.push_back(line);
  }
  EXPECT_EQ(findings, std::vector<std::string>{"E: hongyan: no-copyright-file"})
      << lintian.out << lintian.err;
}

}  // namespace
