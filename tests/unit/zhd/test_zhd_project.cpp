/*
 * Runs the project layer against real files in a temporary folder: creating, opening, finding and
 * closing projects, keeping revisions and their settings files, and bounding worker threads by the
 * processor setting. The open project, the cfg settings and the worker thread limit are shared by
 * the whole process, so each test has to leave them as the next one needs them. A typical test
 * makes a project, changes it through assignment commands, closes or exports it, and then compares
 * the files on disk or the project opened again. Refusals are checked by the text in the returned
 * ZHD_STATUS, together with what must stay unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cfg/cfg.h"
#include "fio/fio.h"
#include "gen/gen_threads.h"
#include "zhd/zcu_framework.h"
#include "zhd/zhd_current_revision.h"
#include "zhd/zhd_project.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and an empty settings store, and sees to it that no
// project stays open for the next test.
class ZhdProject : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id keeps test programs running at the same time apart, and the test's name does
    // so for tests within one program.
    m_dir = fs::temp_directory_path() /
            ("zhd_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of this name; removing a path that does not
    // exist is not an error.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    // Opening a revision puts its INI_VARS into this store, so values of an earlier test could
    // otherwise answer the cfg_ calls of this one.
    cfg_clear();
  }
  void TearDown() override
  {
    // The close comes before the folder is removed because it exports changed assignments into
    // that folder. A project left open would also make the next zhd_project_new fail.
    if (zhd_is_project_open()) {
      EXPECT_TRUE(zhd_project_close()) << "project left open";
    }
    cfg_clear();
    fs::remove_all(m_dir);
  }

  std::string path(const std::string& leaf) const { return (m_dir / leaf).string(); }
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the code under test reads it. Existing content is replaced; the folder must exist
  // already.
  void put(const std::string& leaf, const std::string& text) const { std::ofstream(m_dir / leaf) << text; }
  // A failed read is recorded as a test failure but does not stop the test, since the fatal ASSERT
  // macros cannot be used in a function that returns a value.
  std::string get(const std::string& leaf) const
  {
    std::string text;
    EXPECT_TRUE(fio_read_file(path(leaf), &text)) << leaf;
    return text;
  }
  bool has(const std::string& leaf) const { return fs::exists(m_dir / leaf); }
  // No temporary file anywhere under the folder.
  void expect_no_temporaries() const
  {
    for (const auto& e : fs::recursive_directory_iterator(m_dir))
      EXPECT_FALSE(fio_is_temporary_name(e.path().filename().string())) << e.path();
  }
  // Call this only while a project is open. Tests fetch the reference again after a close and
  // reopen instead of keeping the old one.
  ZHD_PROJECT& open_project()
  {
    ZHD_PROJECT* p = zhd_get_open_project();
    EXPECT_NE(p, nullptr);
    return *p;
  }

  fs::path m_dir;
};

TEST_F(ZhdProject, NewProjectWritesBothFilesAndAssignmentsSurviveCloseAndOpen)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  // The empty revision argument names the revision after the project, so "top" stands in all three
  // lines.
  EXPECT_EQ(get("top.zpf"), "# Zorvant project file\nversion 1\nproject top\nrevision top\ncurrent top\n");
  EXPECT_TRUE(has("top.zsf"));
  ZHD_PROJECT& p = open_project();
  EXPECT_EQ(p.get_directory(), m_dir.string());
  EXPECT_EQ(p.database_folder("top"), path("zdb/top"));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "DEVICE", "ZX1S-C2"}));
  ASSERT_TRUE(zhd_run_assignment_command({"set_instance_assignment", "-name", "CLOCK_PERIOD", "800", "-to", "clk"}));
  ASSERT_TRUE(zhd_run_assignment_command({"set_location_assignment", "X1_Y1_N0", "-to", "q[3]"}));
  EXPECT_TRUE(p.assignments_modified());
  // This is a copy, because the project it comes from is closed before the comparison.
  ZHD_ASSIGNMENT_STORE expected = p.assignments();
  ASSERT_TRUE(zhd_project_close());  // exports what changed
  ASSERT_FALSE(zhd_is_project_open());

  ASSERT_TRUE(zhd_project_open(path("top.zpf"), ""));
  EXPECT_EQ(open_project().assignments(), expected);
  EXPECT_FALSE(open_project().assignments_modified());
  std::string value;
  // The assignment was made as DEVICE and is found as "device": names are looked up without regard
  // to case.
  ASSERT_TRUE(zhd_get_global_assignment("device", &value));
  EXPECT_EQ(value, "ZX1S-C2");
  // A name that is not set is a success with an empty value, so the status alone does not tell
  // whether an assignment exists.
  ASSERT_TRUE(zhd_get_global_assignment("UNSET", &value));
  EXPECT_EQ(value, "");
  expect_no_temporaries();
}

TEST_F(ZhdProject, ExportAssignmentsPersistsWithoutClosing)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  // The blank in the value checks that the settings file quotes it so that it reads back as one
  // word.
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "USE_GLINTRACE_FILE", "a b.glt"}));
  ASSERT_TRUE(zhd_export_assignments());
  ZHD_ASSIGNMENT_STORE on_disk;
  std::string error;
  // The file is read directly while the project is still open, so the value can only come from the
  // export.
  ASSERT_TRUE(zhd_read_settings_file(path("top.zsf"), &on_disk, &error)) << error;
  EXPECT_EQ(on_disk.get_global("USE_GLINTRACE_FILE"), "a b.glt");
}

TEST_F(ZhdProject, ExistingFilesAreKeptUnlessOverwriteIsGiven)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "A", "1"}));
  ASSERT_TRUE(zhd_project_close());
  std::string before = get("top.zsf");
  ZHD_STATUS s = zhd_project_new(path("top"), "", false);
  EXPECT_NE(s.error.find("top.zpf' exists (use -overwrite"), std::string::npos) << s.error;
  EXPECT_EQ(get("top.zsf"), before);
  // Here the project file's name is free and only the settings file is in the way. The refusal
  // must come without leaving other.zpf behind, or half a project would remain.
  put("rev2.zsf", "keep");
  s = zhd_project_new(path("other"), "rev2", false);
  EXPECT_NE(s.error.find("rev2.zsf' exists"), std::string::npos) << s.error;
  EXPECT_FALSE(has("other.zpf"));
  ASSERT_TRUE(zhd_project_new(path("top"), "", true));
  // Overwriting starts from nothing: the assignment A from the first project must not come back.
  EXPECT_TRUE(open_project().assignments().empty());
}

TEST_F(ZhdProject, NewProjectInANewFolderAndWithAnotherRevisionName)
{
  // The missing folders are created, and the .zpf ending is not part of the project's name.
  ASSERT_TRUE(zhd_project_new(path("sub/dir/chip.zpf"), "impl", false));
  EXPECT_EQ(open_project().get_name(), "chip");
  EXPECT_EQ(open_project().current_revision(), "impl");
  EXPECT_TRUE(has("sub/dir/chip.zpf"));
  EXPECT_TRUE(has("sub/dir/impl.zsf"));
  // One project can be open at a time, and the refusal names the open one, not the one asked for.
  EXPECT_NE(zhd_project_new(path("x"), "", false).error.find("project chip is open"), std::string::npos);
}

TEST_F(ZhdProject, InvalidNamesAreRefused)
{
  // Blanks, dots, slashes, brackets, a dollar sign and a leading hyphen are refused. A hyphen
  // further in, as in "Glt-2" below, is accepted.
  for (const char* name : {"", "a b", "-x", "a.b", "a/", "q[3]", "a$"}) {
    EXPECT_FALSE(zhd_is_valid_name(name)) << name;
    if (!*name) continue;  // an empty revision name means "the project's name"
    ZHD_STATUS s = zhd_project_new(path("ok"), name, false);
    EXPECT_NE(s.error.find("invalid revision name"), std::string::npos) << name << ": " << s.error;
  }
  // The message quotes the last part of the path alone, not the folder before it.
  EXPECT_NE(zhd_project_new(path("bad name"), "", false).error.find("invalid project name \"bad name\""),
            std::string::npos);
  EXPECT_FALSE(zhd_is_project_open());
  EXPECT_TRUE(zhd_is_valid_name("dcp_1"));
  EXPECT_TRUE(zhd_is_valid_name("Glt-2"));
}

TEST_F(ZhdProject, FindingTheProjectFile)
{
  // The file is empty on purpose: finding a project file looks at names and does not read the
  // content.
  put("a.zpf", "");
  struct CASE {
    std::string text;
    std::string found;  // empty: failure expected, `message` in the error
    std::string message;
  };
  fs::create_directories(m_dir / "dir with blank");
  put("dir with blank/c.zpf", "");
  // A folder with a project file's name: the path exists, yet it must not be taken for a project.
  fs::create_directories(m_dir / "f.zpf");
  // A missing .zpf ending is added before the search, to patterns too: "a" finds a.zpf, and "n*"
  // is reported as "n*.zpf".
  std::vector<CASE> cases = {
      {path("a"), path("a.zpf"), ""},
      {path("a.zpf"), path("a.zpf"), ""},
      {path("*.zpf"), path("a.zpf"), ""},
      {"{" + path("dir with blank/c.zpf") + "}", path("dir with blank/c.zpf"), ""},  // [glob ...] of one match
      {path("none"), "", "project file '" + path("none.zpf") + "' does not exist"},
      {path("n*"), "", "no project file matches \"" + path("n*.zpf") + "\""},
      {path("f"), "", "is a folder"},
      {"", "", "no project name given"},
  };
  for (const CASE& c : cases) {
    std::string found;
    ZHD_STATUS s = zhd_find_project_file(c.text, &found);
    if (c.found.empty()) {
      EXPECT_NE(s.error.find(c.message), std::string::npos) << c.text << ": " << s.error;
    } else {
      EXPECT_TRUE(s) << c.text << ": " << s.error;
      EXPECT_EQ(found, c.found);
    }
  }
  // With a second project file the pattern that matched one file above becomes ambiguous. The
  // message lists the matches in name order, so it can be compared as a whole.
  put("b.zpf", "");
  std::string found;
  ZHD_STATUS s = zhd_find_project_file(path("*.zpf"), &found);
  EXPECT_EQ(s.error, "several project files match \"" + path("*.zpf") + "\": " + path("a.zpf") + ", " +
                         path("b.zpf") + " (name one)");
  s = zhd_find_project_file(path("a.zpf") + " " + path("b.zpf"), &found);  // [glob *.zpf] of two matches
  EXPECT_NE(s.error.find("several project files given"), std::string::npos) << s.error;
}

TEST_F(ZhdProject, DamagedProjectFilesNameFileAndLine)
{
  struct CASE {
    const char* text;
    const char* message;
  };
  // Faults of a single line carry its number, counted from 1. Faults known only once the whole
  // file is read, such as a missing version line or a current revision that is not listed, carry
  // none. In the last case the unprintable first byte is shown as \x7f, while the printable
  // letters after it stay as they are.
  const CASE cases[] = {
      {"version 2\nrevision a\ncurrent a\n", "line 1: unsupported version \"2\" (this build reads version 1)"},
      {"version 1\nrevision a\nbogus x\n", "line 3: unknown keyword \"bogus\""},
      {"version 1\nrevision a b\ncurrent a\n", "line 2: unexpected text \"b\""},
      {"version 1\nrevision a\nrevision a\ncurrent a\n", "line 3: revision \"a\" listed twice"},
      {"version 1\nrevision q[3]\n", "line 2: invalid revision name \"q[3]\""},
      {"version 1\nrevision\n", "line 2: \"revision\" needs a value"},
      {"version 1\nrevision a\ncurrent b\n", "current revision \"b\" is not listed"},
      {"version 1\nrevision a\n", "no current revision"},
      {"version 1\ncurrent a\n", "no revision listed"},
      {"revision a\ncurrent a\n", "no version line"},
      {"\x7f\x45\x4c\x46 \x02\x01", "line 1: unknown keyword \"\\x7fELF\""},
  };
  for (const CASE& c : cases) {
    put("p.zpf", c.text);
    ZHD_STATUS s = zhd_project_open(path("p"), "");
    EXPECT_NE(s.error.find("project file '" + path("p.zpf") + "'"), std::string::npos) << s.error;
    EXPECT_NE(s.error.find(c.message), std::string::npos) << c.text << "\ngot: " << s.error;
    // A refused open must leave nothing open; otherwise the next case would meet an open project
    // instead of its own damaged file.
    EXPECT_FALSE(zhd_is_project_open());
  }
  put("p.zpf", "# comment\r\nversion 1\r\n\r\nproject other\r\nrevision a\r\ncurrent a\r\n");
  EXPECT_TRUE(zhd_project_open(path("p"), ""));  // CR LF, comments and a stale project line are fine
  // The name comes from the file's name p.zpf, not from its line "project other", so a renamed
  // project file works.
  EXPECT_EQ(open_project().get_name(), "p");
}

TEST_F(ZhdProject, DamagedSettingsFileStopsTheOpen)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_project_close());
  put("top.zsf", "set_global_assignment -name A 1\nset_global_assignment -name B {2\n");
  ZHD_STATUS s = zhd_project_open(path("top"), "");
  EXPECT_EQ(s.error, "settings file '" + path("top.zsf") + "' line 2: missing close-brace");
  EXPECT_FALSE(zhd_is_project_open());
}

TEST_F(ZhdProject, OpeningAppliesIniVarsToTheSettingsStore)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  // The value is split at semicolons and the blanks around each entry are dropped. "k1=5" gives a
  // number, "flag" without an equals sign counts as on, and "k2=a b" keeps the blank inside its
  // value.
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "INI_VARS", "k1=5; flag ;k2=a b"}));
  EXPECT_FALSE(cfg_is_set("k1"));  // takes effect when the revision is opened
  ASSERT_TRUE(zhd_project_close());
  ASSERT_TRUE(zhd_project_open(path("top"), ""));
  EXPECT_EQ(cfg_get_int_value("k1", 0), 5);
  EXPECT_TRUE(cfg_is_on("flag"));
  EXPECT_EQ(cfg_get_value("k2"), "a b");
}

TEST_F(ZhdProject, AppendedIniVarsLineOfACopiedSettingsFile)
{
  // The divide-and-conquer split copies the top settings file and appends one line.
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "INI_VARS", "dnc_vpin_depth=3;dnc_id=0"}));
  ASSERT_TRUE(zhd_project_close());
  ASSERT_TRUE(FIO_FILE_SYSTEM::copy(path("top.zsf"), path("dcp_1.zsf")));
  // The leading newline keeps the appended command on a line of its own even when the copied file
  // does not end with one.
  std::ofstream(m_dir / "dcp_1.zsf", std::ios::app) << "\nset_global_assignment -name INI_VARS \"dnc_id=1\"";
  ASSERT_TRUE(zhd_project_open(path("top"), "dcp_1"));  // not listed, but its settings file exists
  std::string value;
  ASSERT_TRUE(zhd_get_global_assignment("INI_VARS", &value));
  // Repeated INI_VARS assignments are joined with a semicolon instead of the last replacing the
  // first. The entries apply from left to right, so dnc_id=0 is overridden by dnc_id=1 while
  // dnc_vpin_depth=3 still holds.
  EXPECT_EQ(value, "dnc_vpin_depth=3;dnc_id=0;dnc_id=1");
  EXPECT_EQ(cfg_get_value("dnc_id"), "1");
  EXPECT_EQ(cfg_get_value("dnc_vpin_depth"), "3");
  // Opening an unlisted revision does not add it to the project's list.
  EXPECT_EQ(open_project().revisions(), std::vector<std::string>{"top"});
  EXPECT_EQ(get("top.zpf").find("dcp_1"), std::string::npos);  // opening never writes
}

TEST_F(ZhdProject, RevisionsAreCreatedSwitchedAndDeleted)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "A", "unexported"}));
  // The copy takes the current revision's assignments, exported or not.
  ASSERT_TRUE(zhd_create_revision("r1", "", false));
  // The last argument was false, so the new revision is made without switching to it.
  EXPECT_EQ(open_project().current_revision(), "top");
  ZHD_ASSIGNMENT_STORE r1;
  std::string error;
  ASSERT_TRUE(zhd_read_settings_file(path("r1.zsf"), &r1, &error));
  EXPECT_EQ(r1.get_global("A"), "unexported");

  // Based on another revision: its file.
  put("r1.zsf", "set_global_assignment -name A from_r1\nset_global_assignment -name INI_VARS r1_key=7\n");
  ASSERT_TRUE(zhd_create_revision("r2", "r1", true));
  ZHD_PROJECT& p = open_project();
  // Switching moves both the revision that is open and the default one, which is what the project
  // file's current line names.
  EXPECT_EQ(p.current_revision(), "r2");
  EXPECT_EQ(p.default_revision(), "r2");
  // The value comes from r1's file as rewritten above, not from the copy made when r1 was created.
  EXPECT_EQ(p.assignments().get_global("A"), "from_r1");
  EXPECT_EQ(cfg_get_value("r1_key"), "7");  // a new current revision brings its settings
  EXPECT_EQ(p.revisions(), (std::vector<std::string>{"top", "r1", "r2"}));
  ZHD_ASSIGNMENT_STORE top;
  ASSERT_TRUE(zhd_read_settings_file(path("top.zsf"), &top, &error));
  EXPECT_EQ(top.get_global("A"), "unexported");  // exported before switching

  EXPECT_NE(zhd_create_revision("r1", "", false).error.find("revision \"r1\" already exists"), std::string::npos);
  EXPECT_NE(zhd_create_revision("r9", "nope", false).error.find("revision \"nope\" does not exist"), std::string::npos);
  // The open revision cannot be deleted. A second, separate refusal for the revision named in the
  // project file follows further down.
  EXPECT_NE(zhd_delete_revision("r2", false).error.find("is the current revision"), std::string::npos);
  EXPECT_NE(zhd_delete_revision("zz", false).error.find("revision \"zz\" does not exist"), std::string::npos);

  ASSERT_TRUE(zhd_project_close());
  ASSERT_TRUE(zhd_project_open(path("top"), ""));  // the project file's current revision
  EXPECT_EQ(open_project().current_revision(), "r2");
  ASSERT_TRUE(zhd_project_close());
  // Opening a revision by name leaves the project file's current line alone. So top is open while
  // the file still names r2, which is why deleting r2 is refused next.
  ASSERT_TRUE(zhd_project_open(path("top"), "top"));
  EXPECT_NE(zhd_delete_revision("r2", false).error.find("project's current revision"), std::string::npos);

  // Results go with -remove_results only; other revisions' files stay.
  fs::create_directories(m_dir / "zdb/r1/reports");
  // The file r10.fit.rpt begins with the letters "r1" too: results have to be matched by the name
  // with its dot, or deleting r1 would take those of r10.
  for (const char* leaf : {"r1.fit.rpt", "r1.fit.eco.rpt", "r1.snap.rdb", "r10.fit.rpt", "top.fit.rpt"}) put(leaf, "x");
  ASSERT_TRUE(zhd_delete_revision("r1", true));
  EXPECT_FALSE(has("r1.zsf"));
  EXPECT_FALSE(has("zdb/r1"));
  EXPECT_FALSE(has("r1.fit.rpt"));
  EXPECT_FALSE(has("r1.fit.eco.rpt"));
  EXPECT_FALSE(has("r1.snap.rdb"));
  EXPECT_TRUE(has("r10.fit.rpt"));
  EXPECT_TRUE(has("top.fit.rpt"));
  // Only the line of r1 is gone; the other revisions keep their order and r2 stays current.
  EXPECT_EQ(get("top.zpf"), "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision r2\ncurrent r2\n");
  expect_no_temporaries();
}

TEST_F(ZhdProject, DeleteRevisionWithoutResultsKeepsTheDatabase)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_create_revision("r1", "", false));
  fs::create_directories(m_dir / "zdb/r1");
  ASSERT_TRUE(zhd_delete_revision("r1", false));
  EXPECT_FALSE(has("r1.zsf"));
  // The settings file is what makes the revision, so it goes in either case, while the database
  // folder needs the request to remove results.
  EXPECT_TRUE(has("zdb/r1"));
  // An unlisted revision with a settings file is a revision too.
  put("orphan.zsf", "");
  EXPECT_NE(zhd_create_revision("orphan", "", false).error.find("already exists"), std::string::npos);
  ASSERT_TRUE(zhd_delete_revision("orphan", false));
  EXPECT_FALSE(has("orphan.zsf"));
}

// A compile started from the open project adds a revision to the project
// file and makes it current for a while; the open project deletes it after.
TEST_F(ZhdProject, RevisionsAnotherProcessListedAreKeptAndDeleted)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  put("taps.zsf", "");
  // Writing the file behind the open project's back plays the other process: the project was
  // opened when the list held top alone.
  put("top.zpf", "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision taps\ncurrent taps\n");
  // The refusal shows that the file is read again before deleting, since the project in memory did
  // not know taps.
  EXPECT_NE(zhd_delete_revision("taps", false).error.find("project's current revision"), std::string::npos);
  // The current line has to be set back first, because the revision it names cannot be deleted.
  ASSERT_TRUE(zhd_set_current_revision("top"));
  // A revision made here keeps the one the other process listed.
  ASSERT_TRUE(zhd_create_revision("r1", "", false));
  EXPECT_EQ(get("top.zpf"),
            "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision taps\nrevision r1\ncurrent top\n");
  ASSERT_TRUE(zhd_delete_revision("taps", false));
  EXPECT_FALSE(has("taps.zsf"));
  EXPECT_EQ(get("top.zpf"), "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision r1\ncurrent top\n");
  EXPECT_EQ(open_project().revisions(), (std::vector<std::string>{"top", "r1"}));
  ASSERT_TRUE(zhd_project_close());
  // With neither a line in the project file nor a settings file left, the name no longer stands
  // for a revision.
  ZHD_STATUS s = zhd_project_open(path("top"), "taps");
  EXPECT_NE(s.error.find("revision \"taps\" does not exist"), std::string::npos) << s.error;
}

TEST_F(ZhdProject, AFailedExportKeepsTheProjectOpenAndItsAssignments)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "A", "precious"}));
  // A folder in the file's place makes the write fail for every user, whereas removed write
  // permission would not stop a superuser.
  fs::remove(m_dir / "top.zsf");
  fs::create_directories(m_dir / "top.zsf");  // the settings file cannot be written
  ZHD_STATUS s = zhd_project_close();
  EXPECT_NE(s.error.find("cannot write '" + path("top.zsf") + "'"), std::string::npos) << s.error;
  // The failed close keeps the project, its assignments and the modified mark, so that the same
  // close succeeds once the obstacle is gone.
  ASSERT_TRUE(zhd_is_project_open());
  EXPECT_EQ(open_project().assignments().get_global("A"), "precious");
  EXPECT_TRUE(open_project().assignments_modified());
  fs::remove(m_dir / "top.zsf");
  ASSERT_TRUE(zhd_project_close());
  ZHD_ASSIGNMENT_STORE back;
  std::string error;
  ASSERT_TRUE(zhd_read_settings_file(path("top.zsf"), &back, &error));
  EXPECT_EQ(back.get_global("A"), "precious");
  expect_no_temporaries();

  // A project whose folder is gone can still be closed by dropping the changes.
  ASSERT_TRUE(zhd_project_open(path("top"), ""));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "A", "dropped"}));
  fs::remove_all(m_dir);
  // A plain close exports first and fails because the folder is gone. Passing false skips the
  // export, gives up the change and closes.
  EXPECT_FALSE(zhd_project_close());
  EXPECT_TRUE(zhd_project_close(false));
  EXPECT_FALSE(zhd_is_project_open());
  fs::create_directories(m_dir);
}

TEST_F(ZhdProject, CommandsNeedAnOpenProject)
{
  std::string value;
  // The calls run while the list is built, with no project open, and each must return the same
  // message.
  for (ZHD_STATUS s : {zhd_run_assignment_command({"set_global_assignment", "-name", "A", "1"}),
                       zhd_get_global_assignment("A", &value), zhd_remove_all_global_assignments("A"),
                       zhd_export_assignments(), zhd_create_revision("r", "", false), zhd_delete_revision("r", false),
                       zhd_project_close()})
    EXPECT_EQ(s.error, "no project is open (use project_open or project_new)");
  // A syntax error is named before the missing project.
  EXPECT_EQ(zhd_run_assignment_command({"set_global_assignment", "-name"}).error, "option -name needs a value");
}

}  // namespace

// The project file's current revision set back while the project is open:
// the file is read again first, so a revision another process added (and
// made current) stays listed; the open revision stays; an unlisted name is
// refused with the list. The same for a project that is not open.
TEST_F(ZhdProject, SetCurrentRevisionRewritesTheProjectFileReadAgain)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_create_revision("r1", "", false));
  // Another process adds revision tap and makes it current.
  put("top.zpf",
      "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision r1\nrevision tap\ncurrent tap\n");
  put("tap.zsf", "");
  ASSERT_TRUE(zhd_set_current_revision("top"));
  EXPECT_EQ(get("top.zpf"),
            "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision r1\nrevision tap\ncurrent top\n");
  EXPECT_EQ(open_project().current_revision(), "top");
  EXPECT_EQ(open_project().default_revision(), "top");
  // The list in the message includes tap, which only the file written above could have supplied.
  const ZHD_STATUS s = zhd_set_current_revision("nosuch");
  EXPECT_NE(s.error.find("revision \"nosuch\" is not a revision of project top (revisions: top, r1, tap)"),
            std::string::npos)
      << s.error;
  ASSERT_TRUE(zhd_project_close());
  ASSERT_TRUE(zhd_set_project_file_current(path("top.zpf"), "r1"));
  EXPECT_EQ(get("top.zpf"),
            "# Zorvant project file\nversion 1\nproject top\nrevision top\nrevision r1\nrevision tap\ncurrent r1\n");
  EXPECT_FALSE(zhd_is_project_open());
  expect_no_temporaries();
}

TEST(ZcuThreads, TheProcessorSettingIsReadAsAUserWritesIt)
{
  // The number of hardware threads is given to the choice as an argument, so the expected results
  // do not depend on the machine running the test.
  struct CASE {
    const char* value;
    unsigned hardware;
    unsigned threads;  // 0: the default stays
    bool warning;
  };
  // A request above the hardware is cut down without a warning: "64" on 8 gives 8. Zero, negative
  // numbers, words, fractions and a number too large for 32 bits give a warning and keep the
  // default.
  const CASE cases[] = {
      {"", 16, 0, false},  {"  ", 16, 0, false},  {"ALL", 16, 16, false}, {"all", 4, 4, false},
      {"2", 16, 2, false}, {" 3 ", 16, 3, false}, {"64", 8, 8, false},    {"0", 8, 0, true},
      {"-2", 8, 0, true},  {"two", 8, 0, true},   {"2.5", 8, 0, true},    {"99999999999", 8, 0, true},
  };
  for (const CASE& c : cases) {
    const ZCU_THREAD_CHOICE choice = ZCU_THREAD_RESOURCE_MANAGER::choose(c.value, c.hardware);
    EXPECT_EQ(choice.threads, c.threads) << "'" << c.value << "'";
    EXPECT_EQ(choice.warning, c.warning) << "'" << c.value << "'";
    // The text is empty only when nothing was asked for, as with "" or blanks. A chosen count and
    // a refused value both come with an explanation.
    EXPECT_EQ(choice.text.empty(), c.threads == 0 && !c.warning) << "'" << c.value << "'";
    // The warning quotes the value as it was typed, so that the user can find it in the settings.
    if (c.warning) {
      EXPECT_NE(choice.text.find(std::string("'") + c.value + "'"), std::string::npos) << choice.text;
    }
  }
  // Asking for more than the machine has says so.
  EXPECT_NE(ZCU_THREAD_RESOURCE_MANAGER::choose("64", 8).text.find("asks for 64, this machine has 8"),
            std::string::npos);
}

TEST_F(ZhdProject, TheOpenProjectsProcessorSettingBoundsTheWorkerThreads)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "NUM_PARALLEL_PROCESSORS", "1"}));
  // The setting of 1 must arrive both in the returned count and in the count the worker threads
  // are made from.
  EXPECT_EQ(ZCU_THREAD_RESOURCE_MANAGER::initialize(nullptr, false), 1u);
  EXPECT_EQ(gen_worker_thread_count(), 1u);
  ASSERT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "NUM_PARALLEL_PROCESSORS", "many"}));
  const ZCU_THREAD_CHOICE choice = ZCU_THREAD_RESOURCE_MANAGER::apply();
  EXPECT_TRUE(choice.warning);
  // "many" is no number, so the default applies: eight threads, or fewer on a smaller machine. The
  // limit of 1 set before must not linger.
  EXPECT_EQ(gen_worker_thread_count(), std::min(8u, gen_hardware_thread_count()));
  // Passing false drops the assignments, which are of no further use here.
  ASSERT_TRUE(zhd_project_close(false));
  // The limit belongs to the process and outlives the project, so it is reset for the tests that
  // follow.
  gen_set_worker_thread_limit(0);
}
