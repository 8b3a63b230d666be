// Installing this build into a temporary prefix, and the Debian package: every program, the
// service unit (sandboxed, naming the installed bot), its user, the example .env and the
// README; `systemd-analyze verify` on the unit where the tool is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kPrograms[] = {"velmora", "populator", "local-exchange", "velmora-record", "velmora-replay",
                                 "velmora-report"};
const char* const kUnit = "lib/systemd/system/velmora.service";

// Runs a command to its end; its output goes to files in dir. Returns the exit status.
int RunToEnd(const std::string& program, const std::vector<std::string>& args, const e2e::TempDir& dir,
        std::string* output = nullptr) {
  // Both of the command's output streams go to run.out and run.err in dir, so successive calls
  // that share a dir reuse these files; they are read only after Wait returns, within a 300 s
  // deadline.
  e2e::Process p(program, args, dir.path(), {}, dir / "run.out", dir / "run.err");
  int status = p.Wait(e2e::Deadline(300s));
  // Standard output comes first, then standard error, so a caller that expects no output is failed
  // by a remark on either stream.
  if (output) *output = p.Stdout() + p.Stderr();
  return status;
}

// Every file the installation must hold, under root (a prefix, or an unpacked package's /usr).
void ExpectInstalled(const fs::path& root, const std::string& bindir) {
  for (const char* program : kPrograms) {
    struct stat st {};
    // An ASSERT in a void helper returns only from ExpectInstalled, not from the calling test,
    // which carries on with its later checks.
    ASSERT_EQ(::stat((root / "bin" / program).c_str(), &st), 0) << program;
    // Only the owner's execute bit is checked.
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  for (const char* file : {kUnit, "lib/sysusers.d/velmora.conf", "share/velmora/velmora.env.example",
                           "share/velmora/data/exchangeinfo.json", "share/velmora/data/bookticker.json",
                           "share/doc/velmora/README.md"})
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;

  // Each expected setting must sit on a line of its own between two newlines, so the unit's first
  // line, or a last line without a trailing newline, would never match.
  const std::string unit = e2e::ReadFile(root / kUnit);
  for (const std::string& line :
       {"ExecStart=" + bindir + "/velmora", std::string("User=velmora"),
        std::string("WorkingDirectory=/var/lib/velmora"),
        std::string("StateDirectory=velmora"), std::string("Restart=on-failure"), std::string("KillSignal=SIGTERM"),
        std::string("NoNewPrivileges=yes"), std::string("ProtectSystem=strict"), std::string("ProtectHome=yes"),
        std::string("PrivateTmp=yes"), std::string("ReadWritePaths=/var/lib/velmora")})
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  // The space after the name requires a sysusers "u" line for user velmora followed by a further
  // field.
  EXPECT_NE(e2e::ReadFile(root / "lib/sysusers.d/velmora.conf").find("u velmora "), std::string::npos);
}

TEST(Install, APrefixHoldsTheProgramsTheServiceAndTheExampleEnv) {
  e2e::TempDir prefix, work;
  std::string output;
  // This installs the tree that is already built in VELMORA_BUILD_DIR; it builds nothing.
  ASSERT_EQ(RunToEnd(CMAKE_COMMAND_PATH, {"--install", VELMORA_BUILD_DIR, "--prefix", prefix.path()}, work, &output), 0)
      << output;
  ExpectInstalled(prefix.path(), prefix.path() + "/bin");

  // The installed programs run from there; the local exchange finds its market installed.
  ASSERT_EQ(RunToEnd(prefix / "bin/velmora", {"--version"}, work, &output), 0);
  // rfind at position 0 tests for a prefix: the version text must come first, followed by the
  // commit.
  EXPECT_EQ(output.rfind("velmora " VELMORA_VERSION " (commit ", 0), 0u) << output;
  // Port 0 lets the system pick a free port, and readiness is judged only by "listening on"
  // appearing in lx.out.
  e2e::Process exchange(prefix / "bin/local-exchange", {"--port", "0"}, work.path(), {}, work / "lx.out",
                        work / "lx.err");
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(work / "lx.out").find("listening on") != std::string::npos; },
                             e2e::Deadline(60s)))
      << e2e::ReadFile(work / "lx.err");
  exchange.Signal(SIGTERM);
  // After SIGTERM the local exchange must stop in order, with exit status 0.
  EXPECT_EQ(exchange.Wait(e2e::Deadline(30s)), 0);

  const char* analyze = "/usr/bin/systemd-analyze";
  // The skip comes after all the install checks, so those results still count; only the unit's
  // verification is left out.
  if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
  EXPECT_EQ(RunToEnd(analyze, {"verify", prefix / kUnit}, work, &output), 0) << output;
  // Any warning from verify fails the test, even when its exit status is 0.
  EXPECT_EQ(output, "") << "verify passes without a remark";
}

TEST(Install, TheDebianPackageHoldsTheSameUnderUsr) {
  for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps --test installs it)";
  }
  e2e::TempDir out, unpacked, work;
  std::string output;
  ASSERT_EQ(RunToEnd(CPACK_COMMAND_PATH,
                {"-G", "DEB", "--config", std::string(VELMORA_BUILD_DIR) + "/CPackConfig.cmake", "-B", out.path()},
                work, &output),
            0)
      << output;
  std::string deb;
  // If several .deb files exist, the one kept depends on the order in which the directory is
  // listed.
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << output;
  ASSERT_EQ(RunToEnd("/usr/bin/dpkg-deb", {"-x", deb, unpacked.path()}, work, &output), 0) << output;
  // The package installs under /usr, so ExecStart is checked against /usr/bin, not the unpack
  // directory.
  ExpectInstalled(unpacked / "usr", "/usr/bin");

  std::string fields;
  ASSERT_EQ(RunToEnd("/usr/bin/dpkg-deb", {"-f", deb, "Package", "Version", "Depends"}, work, &fields), 0) << fields;
  EXPECT_NE(fields.find("Package: velmora"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Version: " VELMORA_VERSION), std::string::npos) << fields;
  EXPECT_NE(fields.find("libssl3"), std::string::npos) << fields;
  EXPECT_NE(fields.find("ca-certificates"), std::string::npos) << fields;
  std::string postinst;
  // -I with a member name prints that control file, here the postinst script.
  ASSERT_EQ(RunToEnd("/usr/bin/dpkg-deb", {"-I", deb, "postinst"}, work, &postinst), 0) << postinst;
  EXPECT_NE(postinst.find("systemd-sysusers velmora.conf"), std::string::npos) << postinst;
  // A postinst that started or enabled the service would run the bot as soon as the package is
  // installed.
  EXPECT_EQ(postinst.find("systemctl start"), std::string::npos) << "installing never starts the bot";
  EXPECT_EQ(postinst.find("systemctl enable"), std::string::npos) << "installing never enables the bot";
}

}  // namespace
