// The database service: archives of folders, and the model handlers with the
// snapshot-information model kept beside a database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "zhd/zdb_service.h"
#include "ztl/ztl_serial.h"

namespace {

namespace fs = std::filesystem;

// Tests packing folders into archive files and restoring them, and a model handler that saves its
// data beside a database file. A test works in a temporary folder of its own, which SetUp creates
// empty and TearDown deletes. It builds its input with write, runs the service or the free archive
// functions, and compares the outcome through read and tree. Failure cases also check what is left
// on disk, so that a refused operation is shown to have changed nothing.
class ZdbService : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id and the test's name keep tests that run at the same time apart. A leftover
    // folder of the same name is removed before use.
    m_dir = fs::temp_directory_path() / ("zdb_service_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::string read(const std::string& p)
  {
    // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty
    // string, so a comparison with expected content still fails.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const std::string& p, const std::string& bytes)
  {
    // Parent folders are created on the way, so tests can write nested files directly. The stream
    // is a temporary and closes at the end of its statement, so the bytes are in the file on
    // return.
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Every folder and file below `dir`, relative, folders ending in "/".
  static std::set<std::string> tree(const std::string& dir)
  {
    std::set<std::string> out;
    // The set sorts the entries, so the order in which the file system lists them does not matter.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
  }

  fs::path m_dir;
  ZDB_SERVICE m_service{"db"};
};

TEST_F(ZdbService, AnArchiveHoldsTheFoldersAndFilesBelowItsBaseAndRestoresThemExactly)
{
  write(path("base/a/b/one.txt"), "first file");
  // The length is given because the content starts with a zero byte, at which a plain C string
  // would end. The content checks that files are packed as raw bytes.
  write(path("base/a/b/c/two.bin"), std::string("\0\x01\xff\n", 4));
  fs::create_directories(path("base/a/b/empty"));
  write(path("base/outside.txt"), "not below the packed folder");
  bool ok = false;
  std::string why;
  m_service.create_archive(path("x.zdb"), path("base"), {FIO_PATH(path("base/a/b"))}, &ok, &why);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(zdb_serial_kind_of_file(path("x.zdb")), ZDB_ARCHIVE_KIND);

  ASSERT_TRUE(zdb_restore_archive(path("x.zdb"), path("out")));
  // Paths are stored relative to the base, so the parent "a/" comes back as well. The empty folder
  // is kept, and outside.txt stays out because it is not below the packed folder.
  EXPECT_EQ(tree(path("out")),
            (std::set<std::string>{"a/", "a/b/", "a/b/one.txt", "a/b/c/", "a/b/c/two.bin", "a/b/empty/"}));
  EXPECT_EQ(read(path("out/a/b/one.txt")), "first file");
  EXPECT_EQ(read(path("out/a/b/c/two.bin")), std::string("\0\x01\xff\n", 4));

  // The same content packs into the same bytes.
  m_service.create_archive(path("y.zdb"), path("base"), {FIO_PATH(path("base/a/b"))}, &ok, &why);
  ASSERT_TRUE(ok) << why;
  // The two archives have different names, so equal bytes also show that an archive does not
  // contain its own name.
  EXPECT_EQ(read(path("x.zdb")), read(path("y.zdb")));
}

TEST_F(ZdbService, AnArchiveMadeFromMemoryIsTheArchiveOfTheSameFolderOnDisk)
{
  write(path("base/a/b/one.txt"), "first file");
  write(path("base/a/b/c/two.bin"), std::string("\0\x01\xff\n", 4));
  fs::create_directories(path("base/a/b/empty"));
  bool ok = false;
  std::string why;
  m_service.create_archive(path("disk.zdb"), path("base"), {FIO_PATH(path("base/a/b"))}, &ok, &why);
  ASSERT_TRUE(ok) << why;
  const std::string two("\0\x01\xff\n", 4);
  // The map holds views and not copies, so the string must outlive the call; that is why it is a
  // named variable.
  const std::map<std::string, std::string_view> files{{"a/b/c/two.bin", two}, {"a/b/one.txt", "first file"}};
  // Just the deepest folders are given. Their parents a and a/b are added by the function, as
  // one.txt lies in a/b and the result must equal the archive from disk.
  ZHD_STATUS s = zdb_create_archive(path("memory.zdb"), {"a/b/c", "a/b/empty"}, files);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(read(path("memory.zdb")), read(path("disk.zdb")));

  // A path that is not a plain relative one, or a file in no folder given,
  // is refused before anything is written; an archive there stays.
  write(path("old.zdb"), "the archive that was there");
  struct CASE {
    std::vector<std::string> folders;
    std::map<std::string, std::string_view> files;
    std::string why;
  };
  // The first two cases are folder paths with ".." or a leading slash. Then come a file outside
  // the given folder, a file with the same path as the folder, and a file path with a "." step.
  const CASE cases[] = {
      {{"a/../b"}, {}, "folder path 'a/../b'"},
      {{"/a"}, {}, "folder path '/a'"},
      {{"a"}, {{"b/x.txt", "x"}}, "file path 'b/x.txt'"},
      {{"a"}, {{"a", "x"}}, "file path 'a'"},
      {{"a"}, {{"a/./x.txt", "x"}}, "file path 'a/./x.txt'"},
  };
  for (const CASE& c : cases) {
    // Every case targets the existing archive, so the comparison after the loop shows that a
    // refusal comes before the file is opened for writing.
    s = zdb_create_archive(path("old.zdb"), c.folders, c.files);
    EXPECT_FALSE(s) << c.why;
    EXPECT_NE(s.error.find(c.why), std::string::npos) << s.error;
  }
  EXPECT_EQ(read(path("old.zdb")), "the archive that was there");
  // The target's parent folder does not exist, and it is reported instead of being created.
  s = zdb_create_archive(path("no/such/folder/new.zdb"), {"a"}, {{"a/x.txt", "x"}});
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("cannot write"), std::string::npos) << s.error;
}

TEST_F(ZdbService, AnArchiveReadInMemoryWritesAFolderOfItAndHandsOverAFile)
{
  write(path("base/a/b/one.txt"), "first file");
  write(path("base/a/b/c/two.bin"), std::string("\0\x01\xff\n", 4));
  fs::create_directories(path("base/a/b/empty"));
  bool ok = false;
  std::string why;
  m_service.create_archive(path("x.zdb"), path("base"), {FIO_PATH(path("base/a/b"))}, &ok, &why);
  ASSERT_TRUE(ok) << why;
  ZDB_ARCHIVE archive;
  ASSERT_TRUE(zdb_read_archive(path("x.zdb"), &archive));
  EXPECT_EQ(archive.folders, (std::set<std::string>{"a", "a/b", "a/b/c", "a/b/empty"}));
  // The folder a/b alone, relative to it, without the file the filter names.
  ASSERT_TRUE(zdb_write_archive(archive, "a/b", path("out"), [](const std::string& p) { return p == "one.txt"; }));
  // The filter receives paths relative to the folder being written, "one.txt" and not
  // "a/b/one.txt", and returning true leaves the file out.
  EXPECT_EQ(tree(path("out")), (std::set<std::string>{"c/", "c/two.bin", "empty/"}));
  EXPECT_EQ(read(path("out/c/two.bin")), std::string("\0\x01\xff\n", 4));
  EXPECT_EQ(archive.take_file("a/b/one.txt"), "first file");
  // two.bin was already handed out when the folder was written, and the filtered one.txt stayed
  // until take_file. Code that needs a file's content afterwards must therefore take it before
  // writing the folder.
  EXPECT_TRUE(archive.files.empty());
  EXPECT_EQ(archive.take_file("a/b/one.txt"), "") << "taken once";
  // A damaged archive is refused and leaves the archive read before as it was.
  std::string damaged = read(path("x.zdb"));
  // XOR with a nonzero value is certain to change the byte.
  damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x33);
  write(path("damaged.zdb"), damaged);
  ZDB_ARCHIVE other;
  ASSERT_TRUE(zdb_read_archive(path("x.zdb"), &other));
  const ZHD_STATUS s = zdb_read_archive(path("damaged.zdb"), &other);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("damaged.zdb"), std::string::npos) << s.error;
  // The archive read successfully before still has both its files, so a failed read does not clear
  // its target.
  EXPECT_EQ(other.files.size(), 2u);
}

TEST_F(ZdbService, AnArchiveThatCannotBeMadeSaysWhyAndLeavesNothing)
{
  write(path("base/d/f.txt"), "x");
  write(path("old.zdb"), "the archive that was there");
  struct CASE {
    std::string archive;
    std::vector<FIO_PATH> dirs;
    std::string why;
  };
  // The base itself is refused too, since a packed folder must lie below it. In the last case the
  // archive's path is an existing folder, which cannot be opened as a file.
  const CASE cases[] = {
      {path("new.zdb"), {}, "no folder to pack"},
      {path("new.zdb"), {FIO_PATH(path("base/missing"))}, "is not a folder"},
      {path("new.zdb"), {FIO_PATH(path("elsewhere"))}, "does not lie inside"},
      {path("new.zdb"), {FIO_PATH(path("base"))}, "does not lie inside"},
      {path("no/such/folder/new.zdb"), {FIO_PATH(path("base/d"))}, "cannot write"},
      {path("base"), {FIO_PATH(path("base/d"))}, "cannot write"},
  };
  // This folder has to exist before the loop, or its case would fail as "is not a folder" instead
  // of for its position.
  fs::create_directories(path("elsewhere"));
  for (const CASE& c : cases) {
    // Starts as true so that the call has to report the failure itself.
    bool ok = true;
    std::string why;
    m_service.create_archive(c.archive, path("base"), c.dirs, &ok, &why);
    EXPECT_FALSE(ok) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_FALSE(fs::exists(path("new.zdb")));
  EXPECT_EQ(read(path("old.zdb")), "the archive that was there");
  // Comparing the whole tree also catches a partial or temporary file under any other name.
  EXPECT_EQ(tree(m_dir.string()),
            (std::set<std::string>{"base/", "base/d/", "base/d/f.txt", "elsewhere/", "old.zdb"}));
}

TEST_F(ZdbService, ARestoreRefusesDamagedOrForeignArchivesAndPathsLeavingItsFolder)
{
  write(path("base/d/f.txt"), "content");
  bool ok = false;
  // The reason may be left out; the flag alone then tells the outcome.
  m_service.create_archive(path("good.zdb"), path("base"), {FIO_PATH(path("base/d"))}, &ok);
  ASSERT_TRUE(ok);
  std::string damaged = read(path("good.zdb"));
  damaged[damaged.size() - 20] = char(damaged[damaged.size() - 20] ^ 0x5a);
  write(path("damaged.zdb"), damaged);
  write(path("text.zdb"), "set x 1\n");
  // Archives whose paths would lead out of the folder they are restored into.
  auto crafted = [&](const std::string& name, const std::string& dir, const std::string& file) {
    // The archive is written with the regular kind, schema and sections, so it passes the format
    // checks and just its paths can cause the refusal.
    ZTL_SERIAL_WRITER w(ZDB_ARCHIVE_KIND, ZDB_ARCHIVE_SCHEMA);
    w.begin_section("ADIR");
    // The section starts with the number of folders, followed by their paths. An empty dir gives a
    // count of 0 and no path.
    w.u64(dir.empty() ? 0 : 1);
    if (!dir.empty()) w.str(dir);
    w.end_section();
    w.begin_section("AFIL");
    w.u64(1);
    w.str(file);
    w.str("evil");
    w.end_section();
    std::string error;
    ASSERT_TRUE(w.write_file(path(name), false, &error)) << error;
  };
  crafted("up.zdb", "", "../escaped.txt");
  crafted("absolute.zdb", "", path("escaped.txt"));
  // This path begins in the listed folder a, but from out it resolves to escaped.txt beside out.
  // Checking just the first part of a path would miss it.
  crafted("inner.zdb", "a", "a/../../escaped.txt");
  // The path itself is plain, but the archive lists no folder a, so the file has nowhere to go.
  crafted("nofolder.zdb", "", "a/f.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"damaged.zdb", "checksum"},         {"text.zdb", "signature"},
      {"missing.zdb", "missing.zdb"},      {"up.zdb", "not a plain relative path"},
      {"absolute.zdb", "not a plain relative path"}, {"inner.zdb", "not a plain relative path"},
      {"nofolder.zdb", "lies in no folder"},
  };
  for (const auto& [name, why] : cases) {
    ZHD_STATUS s = zdb_restore_archive(path(name), path("out"));
    EXPECT_FALSE(s) << name;
    EXPECT_NE(s.error.find(why), std::string::npos) << name << ": " << s.error;
    // The cases share one target folder. It must not even be created, which means the paths are
    // checked before the first write.
    EXPECT_FALSE(fs::exists(path("out"))) << name << ": nothing is written";
  }
  EXPECT_FALSE(fs::exists(path("escaped.txt")));
  EXPECT_FALSE(fs::exists(m_dir.parent_path() / "escaped.txt"));
}

TEST_F(ZdbService, HandlersAreKeptByNameAndTheFirstOfANameStays)
{
  EXPECT_FALSE(m_service.has_model_handler(okt_model_handler_name()));
  auto first = std::make_unique<ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0>>();
  // The address is kept before ownership moves to the service, so the lookup below can show that
  // the first handler is still the registered one.
  const ZDB_MODEL_HANDLER* kept = first.get();
  EXPECT_TRUE(m_service.register_model_handler(std::move(first)));
  EXPECT_FALSE(m_service.register_model_handler(std::make_unique<ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0>>()));
  EXPECT_EQ(m_service.find_model_handler(okt_model_handler_name()), kept);
  EXPECT_EQ(m_service.model_handler_names(), std::vector<std::string>{okt_model_handler_name()});
  // The name is the extension of the root segment's file name.
  EXPECT_EQ(okt_model_handler_name(), FIO_PATH(okt_segment_file_name("foo", "")).extension());
  EXPECT_EQ(kept->get_name(), kept->get_type_name());
}

TEST_F(ZdbService, TheSnapshotInformationIsKeptBesideTheDatabaseFileWithoutItsExtension)
{
  ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0> handler;
  ZDB_PATH where;
  where.set_root(zdb_partition_vlnv("p"));
  auto reo = std::make_unique<REO_MANAGER>();
  reo->revision = "rev";
  reo->snapshot = "final";
  reo->partition = "p";
  reo->device = "ZX1S";
  reo->atoms = 31;
  // A copy is taken because the next statement gives the object to the model, after which reo is
  // null.
  const REO_MANAGER expected = *reo;
  const std::unique_ptr<ZDB_MODEL> model = handler.make_model(std::move(reo), where);
  EXPECT_EQ(model->get_type(), handler.get_type_name());

  // Saving touches the database file first: it exists afterwards.
  const ZDB_FILE file{FIO_PATH(path("a.zdb"))};
  std::string why;
  ASSERT_TRUE(handler.save_model(model.get(), file, &why)) << why;
  EXPECT_TRUE(file.exists());
  // The model's file name replaces the database file's extension: a.zdb leads to "a" plus the
  // segment extension.
  EXPECT_TRUE(fs::exists(path("a") + okt_segment_extension()));
  EXPECT_EQ(zdb_serial_kind_of_file(path("a") + okt_segment_extension()), OKT_FILE_KIND);

  const std::unique_ptr<ZDB_MODEL> loaded = handler.load_model(where, file, &why);
  ASSERT_NE(loaded, nullptr) << why;
  // The cast relies on the handler having loaded the model, since the base class does not give
  // access to the typed data.
  EXPECT_EQ(*static_cast<const ZDB_OKT_MODEL<REO_MANAGER>*>(loaded.get())->get_data(), expected);
  EXPECT_EQ(loaded->get_path(), where);

  // An empty model writes nothing and touches nothing.
  const std::unique_ptr<ZDB_MODEL> empty = handler.create_model(where);
  // Saving reports failure for a model without data, and it does so before the database file is
  // touched.
  EXPECT_FALSE(handler.save_model(empty.get(), ZDB_FILE{FIO_PATH(path("b.zdb"))}, &why));
  EXPECT_FALSE(fs::exists(path("b.zdb")));
  EXPECT_FALSE(fs::exists(path("b") + okt_segment_extension()));

  // No model file: no model, and no complaint; a damaged one: no model, and why.
  why.clear();
  write(path("c.zdb"), "");
  EXPECT_EQ(handler.load_model(where, ZDB_FILE{FIO_PATH(path("c.zdb"))}, &why), nullptr);
  // A null result has two meanings, and the text tells them apart: empty when no model was ever
  // saved, filled when one exists but cannot be read.
  EXPECT_EQ(why, "");
  std::string bytes = read(path("a") + okt_segment_extension());
  bytes[bytes.size() - 30] = char(bytes[bytes.size() - 30] ^ 0x21);
  write(path("a") + okt_segment_extension(), bytes);
  EXPECT_EQ(handler.load_model(where, file, &why), nullptr);
  EXPECT_NE(why, "");
  // A segment of another type is refused as such.
  std::string error;
  // The segment is well formed and differs in its type name alone, so the load must compare the
  // type, and it names the one it found.
  ASSERT_TRUE(okt_write_segment(path("d"), ZTL::CTTI::make_type_info("OTHER_MANAGER"), "x", &error)) << error;
  write(path("d.zdb"), "");
  EXPECT_EQ(handler.load_model(where, ZDB_FILE{FIO_PATH(path("d.zdb"))}, &why), nullptr);
  EXPECT_NE(why.find("OTHER_MANAGER"), std::string::npos) << why;
}

}  // namespace
