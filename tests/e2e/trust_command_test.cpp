// The trust command over a user's certificate databases, without a browser: which Firefox
// profiles it finds, what it enters in each store, and when it refuses or fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/PluginTlsIdentity.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command line; its exit code, and its standard output in `out`.
int Shell(const std::string& command, std::string* out = nullptr) {
    // popen hands the line to sh, so quotes, pipes and redirections in it work. Only standard
    // output comes back here; a caller that wants standard error too must add 2>&1 to the command.
    FILE* p = ::popen(command.c_str(), "r");
    // An exit code lies between 0 and 255, so -1 cannot be mistaken for one a test expects.
    if (!p)
        return -1;
    char buf[512];
    std::string text;
    // Read to the end before pclose: a child that still had output to write could otherwise block
    // on a full pipe or die of SIGPIPE, and its exit code would be lost.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    // This is a wait status, not the exit code: a command that exits with 1 gives 256 here on
    // Linux, hence the macros below.
    int status = ::pclose(p);
    // Replaces the old text, so a test can pass the same string to one run after another and see
    // just the latest output.
    if (out)
        *out = text;
    // A command killed by a signal has no exit code and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a path one word for the shell, spaces and "$" included. It holds for paths without a
// single quote of their own, since nothing is escaped.
std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The trust flags of the program's entry in the NSS database in `dir`, or "absent".
std::string TrustOf(const fs::path& dir) {
    std::string list;
    // The exit code is ignored and the error text dropped: a missing or unreadable database leaves
    // the list empty and so counts as "absent", the same as a database without the entry.
    Shell("certutil -L -d " + Quoted("sql:" + dir.string()) + " 2>/dev/null", &list);
    const std::string nick = "ZEVA-MOLT local service";
    size_t at = list.find(nick);
    if (at == std::string::npos)
        return "absent";
    // Takes what follows the nickname up to the end of its line and strips the column padding:
    // "ZEVA-MOLT local service     P,,  " gives "P,,". With several entries of that name, the
    // first one listed decides.
    std::string rest = list.substr(at + nick.size(), list.find('\n', at) - at - nick.size());
    std::erase(rest, ' ');
    return rest;
}

void MakeDatabase(const fs::path& dir, const char* kind = "sql") {
    fs::create_directories(dir);
    ASSERT_EQ(Shell(std::string("certutil -N -d ") + Quoted(std::string(kind) + ":" + dir.string()) +
                    " --empty-password"),
              0);
}

// A user's home with the program's certificate, and the command run over it.
class TrustCommand : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here also keeps the test body from running, so the tests can
    // rely on the tools, the certificate and the empty home being there.
    void SetUp() override {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        bin_ = std::getenv("ZEVA_BIN_DIR") ? std::getenv("ZEVA_BIN_DIR") : "";
        if (bin_.empty() || Shell("command -v certutil >/dev/null") != 0)
            GTEST_SKIP() << "needs the program folder and certutil (libnss3-tools)";
        // A fresh identity for each test. Its certificate goes below appdata(), the folder Run
        // names to the command in ZEVA_CONFIG_HOME.
        std::optional<PluginTlsSettings> made = MakePluginTlsIdentity();
        ASSERT_TRUE(made);
        zeva::test::WriteFile(appdata() / "Config" / "plugin-tls.crt",
                              PluginTlsCertificatePem(made->SSL_SERVER_CERT_B64));
        // The home starts empty, with neither a Chromium database nor a Firefox folder; each test
        // adds what it needs.
        fs::create_directories(home());
    }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path appdata() const { return dir_.path() / "appdata"; }
    fs::path chromium() const { return home() / ".pki" / "nssdb"; }
    // The command's exit code; what it wrote (both streams) in `out`.
    // `env`: more NAME=value words for the command's environment.
    int Run(const std::string& args, std::string* out = nullptr, const std::string& env = "") {
        // The system's OpenSSL configuration, not this test's; the default XDG folder of the home.
        return Shell(runAs_ + "env -u OPENSSL_CONF -u XDG_CONFIG_HOME HOME=" + Quoted(home()) +
                         " ZEVA_CONFIG_HOME=" + Quoted(appdata()) + " " + env + " " +
                         Quoted(fs::path(bin_) / "zeva-trust-cert") + " " + args + " 2>&1",
                     out);
    }

    // From now on the command runs as a user for whom a folder of mode 000 is closed: this one,
    // or, for root, nobody, who is given the test's tree.
    void RunAsUserWithoutOverride() {
        // An ordinary user is already stopped by mode 000; root would read straight through it, so
        // a test of a closed folder would prove nothing.
        if (::geteuid() != 0)
            return;
        // The new user must be able to write in the tree, or the command would fail for the wrong
        // reason. What the test creates after this call belongs to root again and has to be handed
        // over separately.
        ASSERT_EQ(Shell("chown -R 65534:65534 " + Quoted(dir_.path())), 0);
        // Run puts this in front of its env call, so the trailing space is needed. Clearing the
        // groups drops root's supplementary ones, which could still open files.
        runAs_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }

    zeva::test::TempDir dir_;
    std::string bin_;
    // Empty while the command runs as the test's own user. Tests also read it to learn whether
    // files they make later need a change of owner.
    std::string runAs_;
};

// Walks one home through the whole life of the entry: wrong flags, trusted, trusted again,
// removed. Each step builds on the state the one before left, so their order matters.
TEST_F(TrustCommand, EntersEachBrowsersOwnTrustOnceAndTakesItOutAgain) {
    const fs::path firefox = home() / ".mozilla" / "firefox" / "x1y2.default-release";
    MakeDatabase(firefox);
    zeva::test::WriteFile(home() / ".mozilla" / "firefox" / "profiles.ini",
                          "[Profile0]\nName=default-release\nIsRelative=1\nPath=x1y2.default-release\n");
    // What an earlier release of the command entered there: an entry Firefox ignores.
    ASSERT_EQ(
        Shell("certutil -A -d " + Quoted("sql:" + firefox.string()) +
              " -n 'ZEVA-MOLT local service' -t P,, -i " + Quoted(appdata() / "Config" / "plugin-tls.crt")),
        0);
    std::string out;
    // status answers through its exit code: 1 as long as a browser's store lacks an entry it
    // honours, 0 once all are in order. The "P,," planted above is right for Chromium but not for
    // Firefox.
    EXPECT_EQ(Run("status", &out), 1) << out;
    EXPECT_NE(out.find("\"P,,\", which this browser does not honour"), std::string::npos) << out;

    // One run has to do two different things: make Chromium's database, which does not exist yet,
    // and change the flags of the entry already in Firefox's.
    ASSERT_EQ(Run("trust", &out), 0) << out;
    EXPECT_EQ(TrustOf(chromium()), "P,,");  // made for the purpose, as Chromium would
    EXPECT_EQ(TrustOf(firefox), "C,,");
    EXPECT_NE(out.find("Chromium: " + chromium().string() + ": certificate database made; trusted (P,,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Firefox profile \"default-release\": " + firefox.string() + ": trusted (C,,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("A running Firefox or Chromium sees this only after a restart"), std::string::npos)
        << out;
    ASSERT_EQ(Run("trust", &out), 0) << out;  // again: one entry, not two
    std::string list;
    Shell("certutil -L -d " + Quoted("sql:" + chromium().string()), &list);
    // The first and the last occurrence are at the same place, so the name is not listed twice.
    // The status check below rules out that it is missing altogether.
    EXPECT_EQ(list.find("ZEVA-MOLT local service"), list.rfind("ZEVA-MOLT local service"));
    EXPECT_EQ(Run("status", &out), 0) << out;
    EXPECT_NE(out.find("Firefox profile \"default-release\": " + firefox.string() + ": trusted (C,,)"),
              std::string::npos)
        << out;

    // Removal leaves the databases themselves in place; afterwards status reports them as not
    // trusted and exits with 1 again.
    ASSERT_EQ(Run("untrust", &out), 0) << out;
    EXPECT_EQ(TrustOf(chromium()), "absent");
    EXPECT_EQ(TrustOf(firefox), "absent");
    EXPECT_NE(out.find(firefox.string() + ": removed"), std::string::npos) << out;
    EXPECT_EQ(Run("status", &out), 1) << out;
    EXPECT_NE(out.find(firefox.string() + ": not trusted"), std::string::npos) << out;
}

// Chromium's database in states where the browser would not accept the service: each is named,
// and the command fails for it; a database NSS cannot open is never replaced.
TEST_F(TrustCommand, FailsForEveryDatabaseTheBrowserWouldNotHonour) {
    // A second identity stands for an earlier certificate: it is entered under the same nickname,
    // so the name alone cannot tell it from the current one.
    std::optional<PluginTlsSettings> other = MakePluginTlsIdentity();
    ASSERT_TRUE(other);
    const fs::path ours = appdata() / "Config" / "plugin-tls.crt", earlier = dir_.path() / "earlier.crt";
    zeva::test::WriteFile(earlier, PluginTlsCertificatePem(other->SSL_SERVER_CERT_B64));
    struct Entry {
        // Points at `ours` or `earlier` above, which outlive the table.
        const fs::path* cert;
        const char* flags;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // What status must print right after "not trusted: ".
        std::string shows;
        // The exit code of untrust, which is 0 for each of these: an entry with wrong flags or
        // another certificate can still be removed.
        int untrustExit;
    } cases[] = {
        {"flags Chromium ignores",
         {{&ours, "C,,"}},
         "entered as \"C,,\", which this browser does not honour",
         0},
        {"an earlier certificate of the installation",
         {{&earlier, "P,,"}},
         "the entry holds another certificate than " + ours.string(),
         0},
        {"ours with the wrong flags beside an earlier one with the right ones",
         {{&earlier, "P,,"}, {&ours, "C,,"}},
         "entered as \"C,,\", which this browser does not honour",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start over, so no entry of the previous case is left; MakeDatabase creates the home
        // again along with the folder.
        fs::remove_all(home());
        MakeDatabase(chromium());
        for (const Entry& e : c.entries) {
            // The third case runs this twice with one nickname and two certificates. The correct
            // "P,," on the earlier one must not hide that ours has "C,,".
            ASSERT_EQ(Shell("certutil -A -d " + Quoted("sql:" + chromium().string()) +
                            " -n 'ZEVA-MOLT local service' -t " + e.flags + " -i " + Quoted(*e.cert)),
                      0);
        }
        std::string out;
        EXPECT_EQ(Run("status", &out), 1) << out;
        EXPECT_NE(out.find("Chromium: " + chromium().string() + ": not trusted: " + c.shows),
                  std::string::npos)
            << out;
        EXPECT_EQ(Run("untrust", &out), c.untrustExit) << out;
    }
}

// A database that is there but cannot be read is named as such and fails each action; it is
// never taken for a missing one, never opened where that would not end, and never made again.
TEST_F(TrustCommand, NamesADatabaseItCannotReadAndFailsEveryAction) {
    // A FIFO without a writer blocks whoever opens it for reading, and /dev/zero has no end. A
    // command that opened either could hang, so the limit is set before anything runs.
    zeva::test::FailAfter bound(180);
    // Must come before the first Run: the case of the closed folder means nothing for a user who
    // can override permissions.
    RunAsUserWithoutOverride();
    const fs::path db = chromium() / "cert9.db";
    const std::string broken = "not a database";
    struct Case {
        const char* what;
        // Damages the fresh database. `unchanged` then tells whether that damage is still exactly
        // as planted, which shows that the command neither repaired nor replaced the file.
        std::function<void()> spoil;
        std::function<bool()> unchanged;
        std::string why;  // after "cannot read the certificate database: "; empty: NSS's own words
    } cases[] = {
        {"a corrupt database", [&] { zeva::test::WriteFile(db, broken); },
         [&] { return zeva::test::ReadFile(db) == broken; }, ""},
        {"a folder closed to the user", [&] { fs::permissions(chromium(), fs::perms::none); },
         [&] { return (fs::status(chromium()).permissions() & fs::perms::all) == fs::perms::none; },
         "its folder cannot be read (permission denied)"},
        {"cert9.db as a FIFO", [&] { zeva::test::PlantOddFile(db, zeva::test::OddFile::Fifo); },
         [&] { return zeva::test::StillOddFile(db, zeva::test::OddFile::Fifo); },
         "cert9.db is not a regular file"},
        {"cert9.db as a link to /dev/zero",
         [&] { zeva::test::PlantOddFile(db, zeva::test::OddFile::LinkToDevZero); },
         [&] { return zeva::test::StillOddFile(db, zeva::test::OddFile::LinkToDevZero); },
         "cert9.db is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left the folder at mode 000, and remove_all cannot list such
        // a folder for an ordinary user. Open it first.
        if (fs::exists(chromium()))
            fs::permissions(chromium(), fs::perms::owner_all, fs::perm_options::replace);
        fs::remove_all(home());
        MakeDatabase(chromium());
        c.spoil();
        // The home was just made again by root, so it needs the new owner too. With -h a link
        // itself changes owner, so the case with /dev/zero does not touch the device.
        if (!runAs_.empty()) {
            ASSERT_EQ(Shell("chown -hR 65534:65534 " + Quoted(home())), 0);
        }
        const std::string line = "Chromium: " + chromium().string() + ": ";
        // With an empty `why` this ends after the colon and matches whatever reason NSS gives.
        const std::string cannot = "cannot read the certificate database: " + c.why;
        // The three actions run on the same damaged database without a reset. trust comes last
        // because it is the one that makes databases, and so the likeliest to replace this one.
        for (const char* action : {"status", "untrust", "trust"}) {
            SCOPED_TRACE(action);
            std::string out;
            EXPECT_EQ(Run(action, &out), 1) << out;
            // status only reports, so its line has no "FAILED: "; the two actions that change a
            // store put it before the reason.
            const std::string failed = std::string(action) == "status" ? "" : "FAILED: ";
            EXPECT_NE(out.find(line + failed + cannot), std::string::npos) << out;
            // This would mean the database was taken for a missing one, after which trust would
            // make a new one over the user's.
            EXPECT_EQ(out.find("no certificate database"), std::string::npos) << out;
            EXPECT_TRUE(c.unchanged()) << "the user's database stays as it is";
        }
    }
    // Leaves the folder open whichever case stands last in the table, since an ordinary user
    // cannot remove a tree with a closed folder in it.
    fs::permissions(chromium(), fs::perms::owner_all, fs::perm_options::replace);
}

// Each case makes a certificate with openssl and offers it through --cert. The refusal must come
// before any store is opened or made.
TEST_F(TrustCommand, TrustsNoCertificateThatCouldVouchForAnother) {
    // Firefox takes the entry as a trust anchor: only a leaf that says it is none may go in.
    struct Case {
        const char* what;
        const char* extensions;  // openssl -addext arguments; none gives a version 1 certificate
        const char* message;
    } cases[] = {
        {"a CA", "-addext basicConstraints=critical,CA:TRUE", "is a CA certificate"},
        {"no extensions at all", nullptr, "is not a server leaf"},
        {"a leaf that signs certificates",
         "-addext basicConstraints=critical,CA:FALSE -addext keyUsage=critical,digitalSignature,keyCertSign",
         "is not a server leaf"},
        {"a leaf without key usage", "-addext basicConstraints=critical,CA:FALSE", "is not a server leaf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path key = dir_.path() / "other.key", pem = dir_.path() / "other.pem";
        // With extensions, "req -x509" signs directly. Without them it would not do, as it can add
        // extensions from the configuration file; so a plain request is piped into "x509 -req",
        // which signs it with the same key and is given none to add.
        const std::string make =
            c.extensions
                ? "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                      Quoted(key) + " -out " + Quoted(pem) + " " + c.extensions
                : "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + Quoted(key) +
                      " | openssl x509 -req -signkey " + Quoted(key) + " -days 1 -out " + Quoted(pem);
        // The inner sh puts the pipeline as a whole under env and the redirection, not just its
        // first command. The single quotes around the paths survive inside the double quotes and
        // are read by that inner shell.
        ASSERT_EQ(Shell("env -u OPENSSL_CONF sh -c " + ("\"" + make + "\"") + " >/dev/null 2>&1"), 0);
        std::string out;
        EXPECT_EQ(Run("trust --cert " + Quoted(pem), &out), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // A successful trust would have made this folder in the empty home, so its absence shows
        // the refusal came first.
        EXPECT_FALSE(fs::exists(chromium())) << "nothing is touched";
    }
}

// A system without one of the tools the command runs: the failure names the tool and its package.
TEST_F(TrustCommand, NamesAMissingToolAndItsPackage) {
    struct Case {
        const char* hidden;
        const char* action;
        const char* message;
    } cases[] = {
        {"openssl", "trust", "openssl is missing: install the package openssl"},
        {"certutil", "status", "certutil is missing: install the package libnss3-tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        // Every command of the system but the hidden one.
        const fs::path tools = dir_.path() / (std::string("without-") + c.hidden);
        // A folder of links to the tools, one folder per case; /usr/bin itself stays as it is.
        fs::create_directories(tools);
        for (const fs::directory_entry& e : fs::directory_iterator("/usr/bin")) {
            if (e.path().filename() != c.hidden)
                fs::create_symlink(e.path(), tools / e.path().filename());
        }
        std::string out;
        // PATH is set through env and so holds for the command alone. The program is still found
        // because Run names it by its path.
        EXPECT_EQ(Run(c.action, &out, "PATH=" + Quoted(tools)), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(chromium())) << "nothing is touched";
    }
}

// Firefox profiles as profiles.ini and installs.ini list them, in every folder Firefox keeps them.
TEST_F(TrustCommand, FindsEveryProfileFirefoxLists) {
    // kNone is a profile folder without a database, kSql a current one, kOld one in the dbm
    // format, and kBroken a cert9.db that holds plain text.
    enum Db { kNone, kSql, kOld, kBroken };
    struct Profile {
        const char* dir;  // below the home
        Db db;
        const char* expect;  // its trust after "trust"; "absent" also means no database was made
    };
    // One home as Firefox might leave it: the list files, the profile folders and what trust must
    // make of them. Each layout is built from nothing, then trusted, checked and untrusted.
    struct Layout {
        const char* what;
        std::map<std::string, std::string> files;  // below the home; "~" in a text is the home
        std::vector<Profile> profiles;
        int trustExit;
        const char* missing = nullptr;  // a folder the list names that does not exist
        const char* shows = nullptr;    // a line of the output ("~" is the home)
    } layouts[] = {
        {"the classic folder, a relative path; a folder it does not list stays untouched",
         {{".mozilla/firefox/profiles.ini",
           "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=a1.default\n"
           "Default=1\n"}},
         {{".mozilla/firefox/a1.default", kSql, "C,,"}, {".mozilla/firefox/stray.default", kSql, "absent"}},
         0},
        {"the XDG folder of newer releases, a profile never started",
         {{".config/mozilla/firefox/profiles.ini", "[Profile0]\nName=fresh\nIsRelative=1\nPath=b2.fresh\n"}},
         {{".config/mozilla/firefox/b2.fresh", kNone, "C,,"}},
         0},
        {"an absolute path with a space, CRLF lines, sections out of order",
         {{".mozilla/firefox/profiles.ini",
           "[Profile1]\r\nName=work\r\nIsRelative=0\r\nPath=~/Profiles elsewhere/work\r\n\r\n[Profile0]\r\n"
           "Name=home\r\nIsRelative=1\r\nPath=c3.home\r\n"}},
         {{"Profiles elsewhere/work", kSql, "C,,"}, {".mozilla/firefox/c3.home", kNone, "C,,"}},
         0},
        {"the snap package's folder",
         {{"snap/firefox/common/.mozilla/firefox/profiles.ini",
           "[Profile0]\nName=default\nIsRelative=1\nPath=d4.default\n"}},
         {{"snap/firefox/common/.mozilla/firefox/d4.default", kSql, "C,,"}},
         0},
        {"the flatpak package's folder",
         {{".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
           "[Profile0]\nName=default\nIsRelative=1\nPath=e5.default\n"}},
         {{".var/app/org.mozilla.firefox/.mozilla/firefox/e5.default", kNone, "C,,"}},
         0},
        {"install defaults in profiles.ini and installs.ini, one profile named three times",
         {{".config/mozilla/firefox/profiles.ini",
           "[Install4F96D1932A9F858E]\nDefault=f6.default-esr\nLocked=1\n\n[Profile0]\nName=default-esr\n"
           "IsRelative=1\nPath=f6.default-esr\n"},
          {".config/mozilla/firefox/installs.ini",
           "[4F96D1932A9F858E]\nDefault=f6.default-esr\nLocked=1\n\n[A1B2C3D4E5F60718]\n"
           "Default=~/other install/g7\n"}},
         {{".config/mozilla/firefox/f6.default-esr", kSql, "C,,"}, {"other install/g7", kSql, "C,,"}},
         0,
         nullptr,
         "Firefox profile \"default-esr\": ~/.config/mozilla/firefox/f6.default-esr: trusted (C,,)"},
        {"an old-format database is upgraded on the way, as Firefox would",
         {{".mozilla/firefox/profiles.ini", "[Profile0]\nName=old\nIsRelative=1\nPath=h8.old\n"}},
         {{".mozilla/firefox/h8.old", kOld, "C,,"}},
         0},
        {"a listed folder that does not exist is left alone",
         {{".mozilla/firefox/profiles.ini",
           "[Profile0]\nName=gone\nIsRelative=1\nPath=i9.gone\n\n[Profile1]\nName=here\nIsRelative=1\n"
           "Path=j0.here\n"}},
         {{".mozilla/firefox/j0.here", kSql, "C,,"}},
         0,
         ".mozilla/firefox/i9.gone"},
        {"a database that cannot be changed fails the command, the others are still done",
         {{".mozilla/firefox/profiles.ini",
           "[Profile0]\nName=broken\nIsRelative=1\nPath=k1.broken\n\n[Profile1]\nName=fine\nIsRelative=1\n"
           "Path=l2.fine\n"}},
         {{".mozilla/firefox/k1.broken", kBroken, "absent"}, {".mozilla/firefox/l2.fine", kSql, "C,,"}},
         1},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        fs::remove_all(home());
        fs::create_directories(home());
        for (const auto& [file, text] : layout.files) {
            std::string t = text;
            // Puts the real home in for each "~", since an absolute Path= is not known until the
            // test runs. The search restarts from the beginning, so it ends only if the home's own
            // path has no "~".
            for (size_t at; (at = t.find('~')) != std::string::npos;)
                t.replace(at, 1, home().string());
            zeva::test::WriteFile(home() / file, t);
        }
        for (const Profile& p : layout.profiles) {
            // Also for kNone: the folder exists but holds no database, as for a profile that was
            // never started.
            fs::create_directories(home() / p.dir);
            if (p.db == kSql)
                MakeDatabase(home() / p.dir);
            else if (p.db == kOld)
                MakeDatabase(home() / p.dir, "dbm");
            else if (p.db == kBroken)
                zeva::test::WriteFile(home() / p.dir / "cert9.db", "not a database");
        }

        std::string out;
        EXPECT_EQ(Run("trust", &out), layout.trustExit) << out;
        for (const Profile& p : layout.profiles) {
            SCOPED_TRACE(p.dir);
            // Links in the path are resolved, and the same form serves for reading the store and
            // for searching the output.
            const fs::path dir = fs::weakly_canonical(home() / p.dir);
            EXPECT_EQ(TrustOf(dir), p.expect) << out;
            // "absent" has two meanings in the table. For stray.default it means not listed, so
            // the output must not name it; for k1.broken the profile is listed and named, but
            // entering the certificate failed.
            const bool listed = std::string(p.expect) != "absent" || p.db == kBroken;
            // The colon ends the path, so a longer path that begins the same way does not match.
            EXPECT_EQ(out.find(dir.string() + ":") != std::string::npos, listed) << out;
            if (p.db == kNone && listed) {
                EXPECT_NE(out.find(dir.string() + ": certificate database made; trusted (C,,)"),
                          std::string::npos)
                    << out;
            }
        }
        if (layout.trustExit != 0) {
            EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
        }
        if (layout.shows) {
            std::string line = layout.shows;
            // A `shows` text needs a "~": without one, find gives npos and replace throws. Just
            // the first is replaced.
            line.replace(line.find('~'), 1, home().string());
            EXPECT_NE(out.find(line), std::string::npos) << out;
        }
        if (layout.missing) {
            // trust must not create the folder to put a database in it; it reports the stale entry
            // and, as this layout expects, still exits with 0.
            EXPECT_FALSE(fs::exists(home() / layout.missing));
            EXPECT_NE(out.find((home() / layout.missing).string() +
                               ": named in Firefox's profile list but its folder does not exist"),
                      std::string::npos)
                << out;
        }

        // The exit code is left unchecked because the layout with the broken database makes
        // untrust fail as well. What counts is that no entry remains in any profile.
        Run("untrust", &out);
        for (const Profile& p : layout.profiles)
            EXPECT_EQ(TrustOf(home() / p.dir), "absent") << p.dir << "\n" << out;
        // With the entry gone everywhere, status has to report failure for every layout.
        EXPECT_EQ(Run("status"), 1);
    }
}

}  // namespace
