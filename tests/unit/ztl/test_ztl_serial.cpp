/*
 * Exercises a tagged-section binary container and the plain or gzip file streams beneath it. The
 * container tests build an image in memory with a ZTL_SERIAL_WRITER, open it with a
 * ZTL_SERIAL_READER and take values from a section's cursor in the order they were written.
 * Checksums given by the writer, the assembler and the reader are compared with crc32_bytes over
 * the same bytes, so shortcuts that reuse a known CRC are held to the plain computation. The tests
 * on ZtlFiles work on disk, each in a directory made before it and removed after it, and cover
 * replacement, failed writes and damaged input.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ztl/ztl_hashing.h"
#include "ztl/ztl_serial.h"
#include "ztl/ztl_zstream.h"

namespace {

namespace fs = std::filesystem;

// The directory holds nothing but what the test itself writes. The checks that list m_dir for
// leftover temporaries depend on that.
class ZtlFiles : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = fs::temp_directory_path() / fmt_name();
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string path(const char* leaf) const { return (m_dir / leaf).string(); }
  // The process id keeps parallel runs apart and the test name separates tests within one run.
  // current_test_info() is null when no test is running, so this must be called from SetUp or
  // later, not from static initialisation.
  static std::string fmt_name()
  {
    return "ztl_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  fs::path m_dir;
};

// HEAD must be read back in this order: u32, string, f64, boolean. Several tests repeat these
// literals and the schema number 3, so a change here has to be carried over to them.
std::string sample_image()
{
  ZTL_SERIAL_WRITER w("design", 3);
  w.begin_section("HEAD");
  w.u32(7);
  w.str("q[3]");
  w.f64(2.5);
  w.boolean(true);
  w.end_section();
  w.begin_section("VECS");
  w.pod_vector(std::vector<int32_t>{1, -2, 3});
  w.end_section();
  return w.finish();
}

TEST(ZtlSerial, RoundTripOfSectionsAndPrimitives)
{
  ZTL_SERIAL_READER r(sample_image(), "design", 3, "mem");
  EXPECT_EQ(r.schema_version(), 3u);
  auto vecs = r.section("VECS");  // sections are found by tag, in any order
  EXPECT_EQ(vecs.pod_vector<int32_t>(), (std::vector<int32_t>{1, -2, 3}));
  vecs.expect_end();
  auto head = r.section("HEAD");
  EXPECT_EQ(head.u32(), 7u);
  EXPECT_EQ(head.str(), "q[3]");
  EXPECT_EQ(head.f64(), 2.5);
  EXPECT_TRUE(head.boolean());
  EXPECT_TRUE(head.at_end());
  EXPECT_THROW(head.u8(), ZTL_SERIAL_ERROR);
  EXPECT_FALSE(r.has_section("NONE"));
  EXPECT_THROW(r.section("NONE"), ZTL_SERIAL_ERROR);
}

// Turns the outcome of opening an image into a string: the error's message, or "" on success. Only
// the first two values of HEAD are read and VECS is never opened, so damage elsewhere has to be
// noticed by the constructor or the section lookup. Exceptions of another type pass through and
// fail the calling test.
std::string error_of(const std::string& image, std::string_view kind = "design", uint32_t max_schema = 3)
{
  try {
    ZTL_SERIAL_READER r(image, kind, max_schema, "f");
    auto h = r.section("HEAD");
    h.u32();
    h.str();
    return "";
  } catch (const ZTL_SERIAL_ERROR& e) {
    return e.what();
  }
}

TEST(ZtlSerial, ForeignWrongKindAndNewerSchemaAreNamed)
{
  EXPECT_NE(error_of("hello world, a text file").find("unknown file signature"), std::string::npos);
  EXPECT_NE(error_of(sample_image(), "netlist").find("holds 'design' data, not 'netlist' data"), std::string::npos);
  // The image carries schema 3 while the reader is told it understands at most 2.
  EXPECT_NE(error_of(sample_image(), "design", 2).find("schema version 3 is newer"), std::string::npos);
  EXPECT_EQ(error_of(sample_image()), "");
}

TEST(ZtlSerial, EveryTruncationAndEveryFlippedByteIsAnError)
{
  const std::string good = sample_image();
  // Starts at the empty image and stops one byte short of the full one, which is valid.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(error_of(good.substr(0, n)), "") << "prefix of " << n << " bytes was accepted";
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // The XOR toggles one bit, so the byte is sure to change: 'H' (0x48) becomes 'h' (0x68).
    bad[i] = char(bad[i] ^ 0x20);
    EXPECT_NE(error_of(bad), "") << "flipped byte " << i << " was accepted";
  }
  // Bytes after the end are an error too, not ignored.
  EXPECT_NE(error_of(good + "x"), "");
}

// Sections move between files without their payload being copied or read:
// a file assembled from some sections of an image is a valid file whose size
// and CRC-32 are known beforehand, its reader works out the same CRC while
// checking it, and readers of the parts joined read like the whole image.
TEST(ZtlSerial, SectionsMoveBetweenFilesWithTheirChecksums)
{
  const std::string image = sample_image();
  ZTL_SERIAL_READER whole(image, "design", 3, "whole");
  EXPECT_EQ(whole.image_crc(), ZTL::crc32_bytes(image.data(), image.size()));
  // Tags are listed in the order the sections were written.
  EXPECT_EQ(whole.tags(), (std::vector<std::string>{"HEAD", "VECS"}));

  // The payload is not copied, so the image has to outlive the views and the assemblies built from
  // them.
  std::vector<ZTL_SERIAL_SECTION_VIEW> sections = ztl_serial_sections(image);
  ASSERT_EQ(sections.size(), 2u);
  std::vector<ZTL_SERIAL_READER> parts;
  for (const ZTL_SERIAL_SECTION_VIEW& v : sections) {
    EXPECT_EQ(v.raw_crc, ZTL::crc32_bytes(v.raw.data(), v.raw.size())) << v.tag;
    // Each section becomes a file of its own with a new kind and schema, independent of the
    // "design", 3 it came from.
    ZTL_SERIAL_ASSEMBLY a = ztl_serial_assemble("part", 1, {v});
    // The order is fixed: head, then the sections, then tail. The size and CRC were worked out
    // without this concatenation, which exists here only to check them.
    std::string file = a.head;
    for (std::string_view piece : a.sections) file += piece;
    file += a.tail;
    EXPECT_EQ(a.size, file.size()) << v.tag;
    EXPECT_EQ(a.crc, ZTL::crc32_bytes(file.data(), file.size())) << v.tag;
    // This name reappears below: an error raised while reading HEAD has to mention "part HEAD",
    // not "joined".
    parts.emplace_back(file, "part", 1, "part " + v.tag);
    EXPECT_EQ(parts.back().image_crc(), a.crc) << v.tag;
  }
  // The parts are moved in and not used again. The joined reader takes the kind given here,
  // although each part was opened as "part".
  ZTL_SERIAL_READER joined = ZTL_SERIAL_READER::join(std::move(parts), "design", 3, "joined");
  EXPECT_EQ(joined.kind(), "design");
  EXPECT_EQ(joined.tags(), whole.tags());
  auto vecs = joined.section("VECS");
  EXPECT_EQ(vecs.pod_vector<int32_t>(), (std::vector<int32_t>{1, -2, 3}));
  auto head = joined.section("HEAD");
  EXPECT_EQ(head.u32(), 7u);
  EXPECT_EQ(head.str(), "q[3]");
  EXPECT_EQ(head.f64(), 2.5);
  EXPECT_TRUE(head.boolean());
  try {
    // The four values of HEAD are used up, so even one more byte must throw and not run on into
    // the next section.
    head.u8();
    ADD_FAILURE() << "read past the end";
  } catch (const ZTL_SERIAL_ERROR& e) {
    EXPECT_NE(std::string(e.what()).find("part HEAD"), std::string::npos) << "messages name the part's file: " << e.what();
  }

  // Both readers hold HEAD and VECS, and joining them has to throw.
  std::vector<ZTL_SERIAL_READER> twice;
  twice.emplace_back(image, "design", 3, "a");
  twice.emplace_back(image, "design", 3, "b");
  EXPECT_THROW(ZTL_SERIAL_READER::join(std::move(twice), "design", 3, "both"), ZTL_SERIAL_ERROR);
  EXPECT_THROW(ztl_serial_sections(image.substr(0, image.size() - 3)), ZTL_SERIAL_ERROR);
}

// A file that holds another image: the inner image's CRC, handed to the
// writer, stands for reading its bytes again, and the file is the same.
TEST(ZtlSerial, StringsOfKnownChecksumWriteTheSameFileAndItsChecksum)
{
  const std::string inner = sample_image();
  const std::string other(100000, 'x');
  // Each case: what goes before the string of known CRC in its section,
  // which strings are handed over with their CRC, what follows.
  struct CASE {
    const char* name;
    bool lead;
    bool inner_known;
    // A false value here leaves the second string out of the file altogether; true writes it in
    // both runs, with its CRC only in the known run. The empty string's flag works the same way,
    // whereas the inner image is written in every case.
    bool other_known;
    bool empty_known;
    bool tail;
  };
  const std::vector<CASE> cases = {
      {"alone", false, true, false, false, false},       {"after bytes", true, true, false, false, false},
      {"before bytes", false, true, false, false, true}, {"two in a row", true, true, true, false, true},
      {"an empty one", true, true, false, true, true},   {"none known", true, false, false, false, true},
  };
  for (const CASE& c : cases) {
    // Writes the same content whatever `known` is; only the overload that receives the strings
    // changes. A null crc selects the finish() that reports no checksum.
    auto write = [&](bool known, uint32_t* crc) {
      ZTL_SERIAL_WRITER w("outer", 2);
      w.begin_section("INFO");
      w.str("partition");
      w.end_section();
      w.begin_section("DSGN");
      if (c.lead) w.u64(42);
      if (known && c.inner_known)
        w.str(inner, ZTL::crc32_bytes(inner.data(), inner.size()));
      else
        w.str(inner);
      if (known && c.other_known)
        w.str(other, ZTL::crc32_bytes(other.data(), other.size()));
      else if (c.other_known)
        w.str(other);
      if (known && c.empty_known)
        w.str("", 0);
      else if (c.empty_known)
        w.str("");
      if (c.tail) w.str("tail");
      w.end_section();
      w.begin_section("MORE");
      w.u32(9);
      w.end_section();
      return crc ? w.finish(crc) : w.finish();
    };
    // The reference file, written without any checksum handed in.
    const std::string plain = write(false, nullptr);
    uint32_t crc = 0;
    const std::string file = write(true, &crc);
    EXPECT_EQ(file, plain) << c.name;
    EXPECT_EQ(crc, ZTL::crc32_bytes(plain.data(), plain.size())) << c.name;
    ZTL_SERIAL_READER reader(file, "outer", 2, c.name);
    EXPECT_EQ(reader.image_crc(), crc) << c.name;

    // Nested: the file's checksum handed on to an archive that holds it.
    ZTL_SERIAL_WRITER a("archive", 1);
    a.begin_section("AFIL");
    a.u64(1);
    a.str("path/of/state");
    // The CRC passed on is the one finish() reported, itself built from handed-in CRCs, so an
    // error at the inner level would show up again in the archive's checksum.
    a.str(file, crc);
    a.end_section();
    uint32_t archive_crc = 0;
    const std::string archive = a.finish(&archive_crc);
    // The same archive written with no known checksum, as the reference for the one above.
    ZTL_SERIAL_WRITER b("archive", 1);
    b.begin_section("AFIL");
    b.u64(1);
    b.str("path/of/state");
    b.str(plain);
    b.end_section();
    const std::string again = b.finish();
    EXPECT_EQ(archive, again) << c.name;
    EXPECT_EQ(archive_crc, ZTL::crc32_bytes(again.data(), again.size())) << c.name;
    EXPECT_NO_THROW(ZTL_SERIAL_READER(archive, "archive", 1, c.name).section("AFIL")) << c.name;
  }
}

// Sections written apart (on another thread) and put into the file's writer
// make the file, and its checksum, of the sections written there in turn;
// the part's strings of known checksum keep theirs.
TEST(ZtlSerial, SectionsWrittenApartMakeTheSameFileAndChecksum)
{
  const std::string big(70000, 'r');
  const uint32_t big_crc = ZTL::crc32_bytes(big.data(), big.size());
  // Each case: how many sections the part holds, whether its string is
  // handed over with its checksum, whether sections follow the part.
  struct CASE {
    const char* name;
    int sections;
    bool known;
    bool after;
  };
  const std::vector<CASE> cases = {
      {"none", 0, false, false},
      {"one", 1, false, true},
      {"two, a string of known checksum", 2, true, false},
      {"two, then more", 2, true, true},
  };
  // Used on both the separate part and the file's own writer, so the two runs cannot differ in
  // content.
  auto part_sections = [&](ZTL_SERIAL_WRITER& w, const CASE& c) {
    for (int k = 0; k < c.sections; ++k) {
      // Only two tags are provided; a case with three sections would repeat R001.
      w.begin_section(k == 0 ? "RTAB" : "R001");
      w.u64(uint64_t(k) + 5);
      if (c.known)
        w.str(big, big_crc);
      else
        w.str(big);
      w.pod_vector(std::vector<int32_t>{k, -k, 3});
      w.end_section();
    }
  };
  for (const CASE& c : cases) {
    auto write = [&](bool apart, uint32_t* crc) {
      ZTL_SERIAL_WRITER w("design", 2);
      w.begin_section("NAMS");
      // The length 3 leaves out the literal's terminating zero.
      w.str("top", ZTL::crc32_bytes("top", 3));
      w.u32(7);
      w.end_section();
      if (apart) {
        // The part has no kind or schema of its own; those belong to the writer that takes it in.
        // The append happens between sections, after NAMS is ended and before TAIL begins, and
        // uses up the part.
        ZTL_SERIAL_WRITER part = ZTL_SERIAL_WRITER::sections_only();
        part_sections(part, c);
        w.append_sections(std::move(part));
      } else {
        part_sections(w, c);
      }
      if (c.after) {
        w.begin_section("TAIL");
        w.str("end");
        w.end_section();
      }
      return w.finish(crc);
    };
    uint32_t in_turn_crc = 0, apart_crc = 0;
    const std::string in_turn = write(false, &in_turn_crc);
    const std::string apart = write(true, &apart_crc);
    EXPECT_EQ(apart, in_turn) << c.name;
    EXPECT_EQ(apart_crc, in_turn_crc) << c.name;
    EXPECT_EQ(apart_crc, ZTL::crc32_bytes(apart.data(), apart.size())) << c.name;
    ZTL_SERIAL_READER reader(apart, "design", 2, c.name);
    EXPECT_EQ(reader.image_crc(), apart_crc) << c.name;
    // NAMS counts for the 1, so "two, then more" gives 1 + 2 + 1 = 4 tags.
    EXPECT_EQ(reader.tags().size(), size_t(1 + c.sections + (c.after ? 1 : 0))) << c.name;
  }
}

TEST(ZtlSerial, TakePartHandsOverTheBytesOfAViewAndEmptiesTheReader)
{
  // A file image inside another's section, as an archive holds its files.
  const std::string inner = sample_image();
  ZTL_SERIAL_WRITER w("outer", 1);
  w.begin_section("NAME");
  w.str("first");
  w.end_section();
  w.begin_section("FILE");
  w.u32(9);
  w.str(inner);
  w.end_section();
  ZTL_SERIAL_READER outer(w.finish(), "outer", 1, "outer image");
  ZTL_SERIAL_CURSOR c = outer.section("FILE");
  EXPECT_EQ(c.u32(), 9u);
  // The view points into the buffer held by `outer`, which is what lets take_part recognise it.
  const std::string_view view = c.str_view();
  // Equal bytes are not enough: `inner` has the same content at another address and is refused.
  // The refusal must leave the reader intact, since the next call succeeds on it.
  EXPECT_THROW(outer.take_part(std::string_view(inner)), ZTL_SERIAL_ERROR) << "a view of another buffer";
  const std::string taken = outer.take_part(view);
  EXPECT_EQ(taken, inner);
  // Handing over the part gives up the whole buffer, so even sections unrelated to the part are
  // gone.
  EXPECT_FALSE(outer.has_section("NAME"));
  EXPECT_THROW(outer.section("FILE"), ZTL_SERIAL_ERROR);
  ZTL_SERIAL_READER back(taken, "design", 3, "inner");
  EXPECT_EQ(back.section("HEAD").u32(), 7u);
}

TEST(ZtlSerial, CountsAreCheckedAgainstTheBytesLeft)
{
  // A well-formed file whose content claims more items than it holds.
  ZTL_SERIAL_WRITER w("design", 1);
  w.begin_section("HEAD");
  // Read as the item count of a vector. 2^60 items of four bytes would need 2^62 bytes, while only
  // the four bytes of the following u32 remain.
  w.u64(uint64_t(1) << 60);
  w.u32(5);
  w.end_section();
  ZTL_SERIAL_READER r(w.finish(), "design", 1, "crafted");
  auto c = r.section("HEAD");
  try {
    c.pod_vector<int32_t>();
    FAIL() << "a huge count must be refused before allocating";
  } catch (const ZTL_SERIAL_ERROR& e) {
    // The message has to name both the image and the section, so that a bad file can be traced.
    EXPECT_NE(std::string(e.what()).find("'crafted' section 'HEAD'"), std::string::npos) << e.what();
  }
  ZTL_SERIAL_CURSOR s("\x05\x00\x00\x00ab", 6, "ctx");
  EXPECT_THROW(s.str(), ZTL_SERIAL_ERROR);
}

TEST_F(ZtlFiles, WriteFileReplacesAtomicallyPlainOrCompressed)
{
  // Both passes write the same path, so the second replaces a plain file with a compressed one.
  // The value 1 or 2 shows which version was read, and from_file is not told whether the file is
  // compressed.
  for (bool compress : {false, true}) {
    ZTL_SERIAL_WRITER w("design", 1);
    w.begin_section("HEAD");
    w.u32(compress ? 2 : 1);
    w.str("x");
    w.end_section();
    std::string err;
    ASSERT_TRUE(w.write_file(path("d.zdb"), compress, &err)) << err;
    auto r = ZTL_SERIAL_READER::from_file(path("d.zdb"), "design", 1);
    EXPECT_EQ(r.section("HEAD").u32(), compress ? 2u : 1u);
  }
  for (auto& e : fs::directory_iterator(m_dir)) EXPECT_EQ(e.path().filename(), "d.zdb") << "temporary file left behind";
  ZTL_SERIAL_WRITER w("design", 1);
  std::string err;
  // A missing parent directory is reported through the return value and err, whereas from_file
  // below throws.
  EXPECT_FALSE(w.write_file(path("missing/dir/d.zdb"), false, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_THROW(ZTL_SERIAL_READER::from_file(path("nope"), "design", 1), ZTL_SERIAL_ERROR);
}

// A file that cannot be opened gives "", the same as an empty one. The concurrent reader below
// uses this to pass over the time before the first version exists.
std::string read_whole(const std::string& file)
{
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compiles of one flow share a folder: one rewrites a file while another
// reads it. The reader finds no file yet or one whole version, never a
// file cut short or mixed.
TEST_F(ZtlFiles, AReaderBesideAWriterSeesAWholeFileOrNone)
{
  const std::string file = path("cuts.txt");
  const size_t size = 1 << 20;
  std::atomic<bool> done{false};
  std::string error;
  std::thread writer([&] {
    // Twenty versions, 'a' to 't', each 1 MiB of a single letter, so a mix of two versions shows
    // up as a second letter and a cut file as a wrong size. The loop stops at the first failure.
    for (char version = 'a'; version <= 't' && error.empty(); ++version)
      if (!ztl_write_file_atomically(file, std::string(size, version), false, &error) && error.empty())
        error = "failed without a reason";
    done = true;
  });
  size_t whole = 0, torn = 0;
  while (!done) {
    const std::string text = read_whole(file);
    if (text.empty()) continue;
    if (text.size() == size && text.find_first_not_of(text[0]) == std::string::npos)
      ++whole;
    else
      ++torn;
  }
  // `error` is an ordinary string filled by the writer thread, so it may be read only after the
  // join.
  writer.join();
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(torn, 0u) << whole << " whole reads";
  EXPECT_EQ(read_whole(file), std::string(size, 't'));
}

// A write that fails part way (here the file-size limit, as a full disk)
// leaves the old file and no temporary beside it.
TEST_F(ZtlFiles, AFailedWriteLeavesNoPartOfTheFile)
{
  const std::string file = path("dnc_eplace_cache.txt");
  // The temporary stream is closed at the end of this statement, so the old content is in the file
  // before the limit is lowered.
  std::ofstream(file) << "old\n";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error instead, so this must come before setrlimit.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges. The 65536 bytes written below exceed these 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  // The result is kept and checked later, because the limit applies to the whole process and has
  // to be lifted before anything else writes.
  const bool written = ztl_write_file_atomically(file, std::string(1 << 16, 'x'), false, &error);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // Restored after the limit, so the default action is not back in force while the small limit
  // still holds.
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(written);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_whole(file), "old\n");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"dnc_eplace_cache.txt"});
}

TEST_F(ZtlFiles, StreamsReadPlainAndGzipAlike)
{
  for (bool compress : {false, true}) {
    {
      ZTL_ZOFSTREAM out;
      ASSERT_TRUE(out.open(path("t.txt"), ZTL_ZSTREAM_WRITE, compress));
      out << "line one\nline two\n";
      ASSERT_TRUE(out.close());
    }
    ZTL_ZIFSTREAM in(path("t.txt"));
    ASSERT_TRUE(in.is_open());
    // The reader finds out by itself whether the file is gzip; the path and its extension are the
    // same in both passes.
    EXPECT_EQ(in.is_compressed(), compress);
    std::string a, b, c;
    EXPECT_TRUE(in.getline(a));
    EXPECT_TRUE(in.getline(b));
    // The newline at the end of the text closes the second line and does not start an empty third
    // one.
    EXPECT_FALSE(in.getline(c));
    EXPECT_EQ(a, "line one");
    EXPECT_EQ(b, "line two");
  }
}

TEST_F(ZtlFiles, ReadAllAfterALineReadsTheRestExactly)
{
  // Longer than the stream's buffer and than one read, with bytes of every value.
  std::string rest;
  // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256, and i / 256
  // shifts every block by one: i = 0 gives 0, i = 256 gives 1793, which is 1 as a byte. A block
  // lost or repeated therefore changes the content. Newlines and zero bytes occur too and must not
  // stop read_all.
  for (int i = 0; i < 300000; ++i) rest += char(i * 7 + i / 256);
  const std::string text = "first line\n" + rest;
  for (bool compress : {false, true}) {
    {
      ZTL_ZOFSTREAM out(path("r.bin"), ZTL_ZSTREAM_WRITE, compress);
      out.write(text.data(), std::streamsize(text.size()));
      ASSERT_TRUE(out.close());
    }
    ZTL_ZIFSTREAM in(path("r.bin"));
    std::string line, all;
    ASSERT_TRUE(in.getline(line));
    EXPECT_EQ(line, "first line");
    // getline may already have buffered bytes beyond the first line; these have to come first in
    // the result, neither lost nor doubled.
    ASSERT_TRUE(in.read_all(all)) << in.error();
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not 300000 raw bytes.
    EXPECT_TRUE(all == rest) << compress << ": " << all.size() << " bytes read of " << rest.size();
    ZTL_ZIFSTREAM whole(path("r.bin"));
    ASSERT_TRUE(whole.read_all(all)) << whole.error();
    EXPECT_TRUE(all == text) << compress;
    // `all` still holds the full text here, so the empty result below also shows that read_all
    // replaces the string and does not append.
    EXPECT_TRUE(whole.read_all(all));
    EXPECT_EQ(all, "") << "nothing is left after the end";
  }
}

TEST_F(ZtlFiles, TruncatedGzipIsAReadError)
{
  {
    ZTL_ZOFSTREAM out(path("t.gz"), ZTL_ZSTREAM_WRITE, true);
    for (int i = 0; i < 2000; ++i) out << "some repeated text " << i << "\n";
    ASSERT_TRUE(out.close());
  }
  auto size = fs::file_size(path("t.gz"));
  // The first half keeps the gzip header, so the file is still recognised as compressed but its
  // stream breaks off. That must be told apart from a normal end of file.
  fs::resize_file(path("t.gz"), size / 2);
  ZTL_ZIFSTREAM in(path("t.gz"));
  std::string all;
  EXPECT_FALSE(in.read_all(all));
  EXPECT_FALSE(in.error().empty());
  EXPECT_THROW(ZTL_SERIAL_READER::from_file(path("t.gz"), "design", 1), ZTL_SERIAL_ERROR);
}

}  // namespace
