/*
 * Checks the file helpers on real files: splitting and joining paths, removing, copying and
 * renaming, and writes that reach their target only as a whole. The tests that touch the disk
 * share a fixture that gives each a folder of its own, and most end by comparing the folder's full
 * listing, so that a leftover temporary or a file removed by mistake shows up as well as a wrong
 * return value. The later tests follow a temporary file through its life: its name, its install
 * over the target, and its removal once the process named in it has ended.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fio/fio.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an empty folder, and `path`, `put` and `get` take names relative to it. Since
// `listing` covers that folder alone, a test can state the exact set of entries it expects.
class FioFiles : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id and the test's name together keep test processes running at the same time out
    // of each other's folders.
    m_dir = fs::temp_directory_path() /
            ("fio_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a run that died before TearDown may have left a folder of
    // this very name; its files would spoil the listings.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& leaf) const { return (m_dir / leaf).string(); }
  void put(const std::string& leaf, const std::string& text) const
  {
    // Lets a leaf such as "src/a/b/deep.txt" create its folders on the way.
    fs::create_directories((m_dir / leaf).parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the caller goes on.
    std::ofstream(m_dir / leaf) << text;
  }
  std::string get(const std::string& leaf) const
  {
    std::string text;
    // A failed read marks the test as failed but does not stop it; the caller then compares
    // whatever `text` holds.
    EXPECT_TRUE(fio_read_file(path(leaf), &text));
    return text;
  }
  // Every entry under the folder, relative, sorted.
  std::set<std::string> listing() const
  {
    std::set<std::string> out;
    // Folders are entries too: a lone file "sub/x" yields both "sub" and "sub/x".
    for (const auto& e : fs::recursive_directory_iterator(m_dir)) out.insert(e.path().lexically_relative(m_dir).string());
    return out;
  }

  fs::path m_dir;
};

TEST(FioPath, PartsOfAPath)
{
  struct CASE {
    const char* text;
    const char* extension;
    const char* no_extension;
    const char* filename;
    const char* parent;
  };
  // In each row no_extension followed by extension gives the text back: only the last dot splits,
  // so "d/a.b.zdb" is "d/a.b" plus ".zdb", and "a." is "a" plus ".".
  const CASE cases[] = {
      {"d/a.zdb", ".zdb", "d/a", "a.zdb", "d"},
      {"d/a.b.zdb", ".zdb", "d/a.b", "a.b.zdb", "d"},
      {"d.x/a", "", "d.x/a", "a", "d.x"},  // a dot in a folder name is no extension
      {".rc", "", ".rc", ".rc", ""},         // nor is the leading dot of a file name
      {"d/.hidden.txt", ".txt", "d/.hidden", ".hidden.txt", "d"},
      {"a.", ".", "a", "a.", ""},
      {"/top", "", "/top", "top", "/"},
      {"", "", "", "", ""},
  };
  for (const CASE& c : cases) {
    FIO_PATH p(c.text);
    EXPECT_EQ(p.extension(), c.extension) << c.text;
    EXPECT_EQ(p.no_extension(), c.no_extension) << c.text;
    EXPECT_EQ(p.filename(), c.filename) << c.text;
    EXPECT_EQ(p.parent().str(), c.parent) << c.text;
  }
}

TEST(FioPath, JoinDescendAndFullPath)
{
  EXPECT_EQ(FIO_PATH("d", "a").str(), "d/a");
  EXPECT_EQ(FIO_PATH("d/", "a").str(), "d/a");
  // An empty first part adds no separator, which would turn the relative "a" into "/a".
  EXPECT_EQ(FIO_PATH("", "a").str(), "a");
  // An absolute second part replaces the first instead of being appended to it.
  EXPECT_EQ(FIO_PATH("d", "/abs").str(), "/abs");
  FIO_PATH p("root");
  // `cd` changes the path itself and can be chained, so p has gone down two levels afterwards.
  p.cd("zdb").cd("top");
  EXPECT_EQ(p.str(), "root/zdb/top");
  // "." is dropped, "y/.." cancels out and the trailing slash goes, leaving "/x/z". A relative
  // path, as in the next check, is first taken from the current folder.
  EXPECT_EQ(FIO_PATH("/x/./y/../z/").fullpath(), "/x/z");
  EXPECT_EQ(FIO_PATH("a/../b").fullpath(), (fs::current_path() / "b").string());
}

TEST_F(FioFiles, RemovalFunctionsTellMissingFromRemoved)
{
  put("f", "x");
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove_if_exists(path("f")));
  EXPECT_FALSE(FIO_FILE_SYSTEM::remove_if_exists(path("f")));  // nothing removed
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove(path("f")));             // a missing file is no failure
  put("d/x", "x");
  EXPECT_FALSE(FIO_FILE_SYSTEM::remove(path("d")));  // not empty: stays
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path("d/x")));
}

TEST_F(FioFiles, RemoveFilesTakesOnlyMatchingFilesOfThatFolder)
{
  // Against "glt1.*.rpt" just the first two match: the third ends in .txt, "glt10" lacks the dot
  // after "glt1", the fourth name's leading dot is not matched, and the last file lies in a
  // subfolder.
  for (const char* leaf : {"glt1.fit.rpt", "glt1.sta.rpt", "glt1.fit.txt", "glt10.fit.rpt", ".glt1.x.rpt",
                           "sub/glt1.fit.rpt"})
    put(leaf, "x");
  fs::create_directories(m_dir / "glt1.dir.rpt");  // a folder that matches is kept
  EXPECT_EQ(FIO_FILE_SYSTEM::remove_files(path("glt1.*.rpt")), 2);
  EXPECT_EQ(listing(), (std::set<std::string>{"glt1.fit.txt", "glt10.fit.rpt", ".glt1.x.rpt", "sub",
                                              "sub/glt1.fit.rpt", "glt1.dir.rpt"}));
  EXPECT_EQ(FIO_FILE_SYSTEM::remove_files(path("nothing*")), 0);
  EXPECT_EQ(FIO_FILE_SYSTEM::remove_files(path("nofolder/*")), 0);
}

TEST_F(FioFiles, RemoveRecursivelyEmptiesAndRmdirRemovesTheEmptyFolder)
{
  put("db/a/b/c.bin", "x");
  put("db/top.txt", "x");
  EXPECT_FALSE(FIO_FILE_SYSTEM::rmdir(path("db")));  // not empty yet
  // Empties the folder but keeps it, hence the listing of "db" alone; removing the folder itself
  // takes the `rmdir` that follows.
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove_recursively(path("db")));
  EXPECT_EQ(listing(), (std::set<std::string>{"db"}));
  EXPECT_TRUE(FIO_FILE_SYSTEM::rmdir(path("db")));
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove_recursively(path("db")));  // missing: no failure
  EXPECT_TRUE(FIO_FILE_SYSTEM::rmdir(path("db")));
}

TEST_F(FioFiles, CopyOfFiles)
{
  put("a.zsf", "settings\n");
  EXPECT_TRUE(FIO_FILE_SYSTEM::copy(path("a.zsf"), path("b.zsf")));
  EXPECT_EQ(get("b.zsf"), "settings\n");
  put("a.zsf", "changed\n");
  std::string error;
  // With the third argument false an existing target is refused, and its old text must survive.
  EXPECT_FALSE(FIO_FILE_SYSTEM::copy(path("a.zsf"), path("b.zsf"), false, false, &error));
  EXPECT_NE(error.find("b.zsf"), std::string::npos) << error;
  EXPECT_EQ(get("b.zsf"), "settings\n");
  // A file copied onto itself is refused even where overwriting is allowed: opening the target for
  // writing would empty the source before it is read.
  EXPECT_FALSE(FIO_FILE_SYSTEM::copy(path("a.zsf"), path("a.zsf"), true, false, &error));
  EXPECT_EQ(get("a.zsf"), "changed\n");
  EXPECT_FALSE(FIO_FILE_SYSTEM::copy(path("missing"), path("c"), true, false, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_EQ(listing(), (std::set<std::string>{"a.zsf", "b.zsf"}));  // no temporary file left
}

TEST_F(FioFiles, CopyDirRecursiveFlatAndRefusing)
{
  put("src/top.txt", "t");
  put("src/a/b/deep.txt", "d");
  EXPECT_TRUE(FIO_FILE_SYSTEM::copy_dir(path("src"), path("out/all")));
  EXPECT_EQ(get("out/all/a/b/deep.txt"), "d");
  EXPECT_EQ(get("out/all/top.txt"), "t");

  // The third argument false takes the files directly in the folder and does not descend.
  EXPECT_TRUE(FIO_FILE_SYSTEM::copy_dir(path("src"), path("flat"), false));
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path("flat/top.txt")));
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path("flat/a/b/deep.txt")));

  // The clash sits at the deepest level, so a copy that checked file by file could already have
  // placed top.txt before meeting it.
  put("busy/a/b/deep.txt", "mine");
  std::string error;
  EXPECT_FALSE(FIO_FILE_SYSTEM::copy_dir(path("src"), path("busy"), true, true, &error));
  EXPECT_NE(error.find("deep.txt"), std::string::npos) << error;
  EXPECT_EQ(get("busy/a/b/deep.txt"), "mine");
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path("busy/top.txt")));  // refused before copying anything
}

TEST_F(FioFiles, RenameTouchAndScratchPaths)
{
  put("old.log", "x");
  EXPECT_TRUE(FIO_FILE_SYSTEM::rename(path("old.log"), path("new.log")));
  EXPECT_EQ(get("new.log"), "x");
  std::string error;
  EXPECT_FALSE(FIO_FILE_SYSTEM::rename(path("old.log"), path("other.log"), &error));
  EXPECT_NE(error.find("old.log"), std::string::npos);

  EXPECT_TRUE(FIO_FILE_SYSTEM::touch(path("t")));
  EXPECT_EQ(get("t"), "");
  put("t", "keep");
  // Touching an existing file must not truncate it.
  EXPECT_TRUE(FIO_FILE_SYSTEM::touch(path("t")));
  EXPECT_EQ(get("t"), "keep");

  // Nothing is created between the two calls, so the names must differ by themselves and not
  // because the first is already taken on disk.
  std::string a = FIO_FILE_SYSTEM::get_tmp_path(m_dir.string());
  std::string b = FIO_FILE_SYSTEM::get_tmp_path(m_dir.string());
  EXPECT_NE(a, b);
  EXPECT_EQ(FIO_PATH(a).parent().str(), m_dir.string());
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(a));
}

// Several type numbers can share one extension, so the number cannot be told from the string; a
// number without an entry gives an empty string.
TEST(FioExtensions, KindsOfReportFiles)
{
  EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(126), ".rpt");
  EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(155), ".rpt");
  EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(230), ".rdb");
  EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(7), "");
}

TEST_F(FioFiles, AtomicWriteReplacesWholeFileAndLeavesNoTemporary)
{
  put("a.zsf", "old content\n");
  ::chmod(path("a.zsf").c_str(), 0640);
  EXPECT_TRUE(fio_write_file_atomically(path("a.zsf"), "new\n"));
  EXPECT_EQ(get("a.zsf"), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("a.zsf").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. A replacement file created under the common
  // umask 022 would have 0644, so 0640 shows that the old file's bits were carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // permission bits kept
  EXPECT_EQ(listing(), (std::set<std::string>{"a.zsf"}));
}

TEST_F(FioFiles, AtomicWriteFailuresNameTheFileAndChangeNothing)
{
  std::string error;
  // The message must name the target the caller asked for.
  EXPECT_FALSE(fio_write_file_atomically(path("nofolder/a.zsf"), "x", &error));
  EXPECT_NE(error.find("nofolder/a.zsf"), std::string::npos) << error;
  fs::create_directories(m_dir / "taken");
  EXPECT_FALSE(fio_write_file_atomically(path("taken"), "x", &error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
  EXPECT_EQ(listing(), (std::set<std::string>{"taken"}));
}

TEST_F(FioFiles, AnUncommittedFileNeverReachesTheTarget)
{
  put("a.zdb", "old");
  {
    // The block ends the object's life without a commit; its destructor has to remove the
    // temporary.
    FIO_ATOMIC_FILE file(path("a.zdb"));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("half of the new"));
    EXPECT_TRUE(fio_is_temporary_name(FIO_PATH(file.temp_path()).filename()));
    // The old target and the temporary beside it.
    EXPECT_EQ(listing().size(), 2u);
    // Gone before commit, as after a failure in the middle of a save.
  }
  EXPECT_EQ(get("a.zdb"), "old");
  EXPECT_EQ(listing(), (std::set<std::string>{"a.zdb"}));
}

TEST_F(FioFiles, OwnStreamWritersInstallTheirTemporary)
{
  // For writers with a stream of their own: get a name, write and close that file, then install it
  // under the final name.
  std::string temp = fio_temporary_path_for(path("n.netlist"));
  std::ofstream(temp) << "data";
  EXPECT_TRUE(fio_install_file(temp, path("n.netlist")));
  EXPECT_EQ(get("n.netlist"), "data");
  std::string error;
  EXPECT_FALSE(fio_install_file(path("never-written"), path("m"), &error));
  EXPECT_NE(error.find("'"), std::string::npos);
  EXPECT_EQ(listing(), (std::set<std::string>{"n.netlist"}));
}

TEST(FioAtomic, TemporaryNames)
{
  EXPECT_TRUE(fio_is_temporary_name("a.zsf.tmp.123.0"));
  EXPECT_TRUE(fio_is_temporary_name(FIO_PATH(fio_temporary_path_for("d/x.zpf")).filename()));
  // In turn: no ".tmp." part, no numbers, nothing before ".tmp.", one number only, a first part
  // that is no number, an empty second number, and one number too many.
  for (const char* name : {"a.zsf", "a.tmp", ".tmp.1.2", "a.tmp.1", "a.tmp.x.2", "a.tmp.1.", "a.tmp.1.2.3"})
    EXPECT_FALSE(fio_is_temporary_name(name)) << name;
}

// A process id that no process has: one of a child that has been waited for.
static pid_t ended_process()
{
  const pid_t child = ::fork();
  // `_exit` ends the child without running the exit handlers or flushing the output buffers it
  // inherited from the test process.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as in use.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(FioFiles, StaleTemporariesOfEndedWritersAreRemoved)
{
  const pid_t dead = ended_process();
  const std::string own = std::to_string(::getpid());
  const std::string gone = std::to_string(dead);
  EXPECT_TRUE(fio_is_stale_temporary_name("a.zsf.tmp." + gone + ".0"));
  EXPECT_TRUE(fio_is_stale_temporary_name("a.zsf.tmp.99999999999.0"));  // longer than any process id
  // None of these may be taken for stale: this process is running, process 1 is running though an
  // ordinary user may not signal it, and the last two names do not have the form of a temporary.
  for (const std::string& name : {"a.zsf.tmp." + own + ".0", std::string("a.zsf.tmp.1.0"), std::string("a.zsf"), "a.tmp.x." + gone})
    EXPECT_FALSE(fio_is_stale_temporary_name(name)) << name;
  for (const std::string& name : {"a.tmp." + gone + ".1", "b.tmp." + gone + ".2", "a.tmp." + own + ".3", std::string("a")})
    std::ofstream(path(name)) << "x";
  // This folder's name fits an ended writer, yet it outlasts both calls below: they remove files
  // only.
  std::filesystem::create_directory(path("d.tmp." + gone + ".4"));
  // Limited to the name "a", the call takes "a.tmp.<gone>.1" alone; the call without a name then
  // takes the one of "b", again a count of 1.
  EXPECT_EQ(fio_remove_stale_temporaries(m_dir.string(), "a"), 1u);
  EXPECT_EQ(listing(), (std::set<std::string>{"b.tmp." + gone + ".2", "a.tmp." + own + ".3", "a", "d.tmp." + gone + ".4"}));
  EXPECT_EQ(fio_remove_stale_temporaries(m_dir.string()), 1u);
  EXPECT_EQ(fio_remove_stale_temporaries(path("missing")), 0u);
}

TEST_F(FioFiles, StaleTemporariesOfOneFileAreRemovedByItsNextWrite)
{
  const std::string gone = std::to_string(ended_process());
  const std::string own = std::to_string(::getpid());
  // What killed writes of a.json left: a temporary file and a scratch folder
  // named after it; beside them those of other files, of a live writer, and
  // a folder of the user's that merely looks alike.
  for (const std::string& name : {"a.json.tmp." + gone + ".1", "a.json.x.tmp." + gone + ".2", "b.json.tmp." + gone + ".3",
                                  "a.json.tmp." + own + ".4"})
    std::ofstream(path(name)) << "x";
  // A scratch folder has to go with all its contents, so it is given nested ones.
  fs::create_directories(path("a.json.tmp." + gone + ".5/deep/er"));
  std::ofstream(path("a.json.tmp." + gone + ".5/deep/er/f")) << "x";
  fs::create_directories(path("a.json.tmp.keep"));
  // The write itself clears away .1 and .5. The one numbered .2 stays because the name before its
  // ".tmp." is "a.json.x", not "a.json".
  ASSERT_TRUE(fio_write_file_atomically(path("a.json"), "{}"));
  EXPECT_EQ(listing(), (std::set<std::string>{"a.json", "a.json.x.tmp." + gone + ".2", "b.json.tmp." + gone + ".3",
                                              "a.json.tmp." + own + ".4", "a.json.tmp.keep"}));
  // A reader calls it for the file it reads.
  std::ofstream(path("b.json.tmp." + gone + ".6")) << "x";
  // Two are removed: .3, which the write of a.json left alone, and .6 made just above.
  EXPECT_EQ(fio_remove_stale_temporaries_of(path("b.json")), 2u);
  EXPECT_EQ(fio_remove_stale_temporaries_of(path("missing/c.json")), 0u);
  EXPECT_EQ(listing(), (std::set<std::string>{"a.json", "a.json.x.tmp." + gone + ".2", "a.json.tmp." + own + ".4",
                                              "a.json.tmp.keep"}));
}

TEST_F(FioFiles, ReadFileErrorsNameThePath)
{
  std::string text, error;
  EXPECT_FALSE(fio_read_file(path("none"), &text, &error));
  EXPECT_NE(error.find("none"), std::string::npos);
  // On Linux a folder can be opened for reading and fails only at the read, so it needs a message
  // of its own.
  EXPECT_FALSE(fio_read_file(m_dir.string(), &text, &error));
  EXPECT_NE(error.find("folder"), std::string::npos);
}

}  // namespace
