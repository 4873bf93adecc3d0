// Stored states of partitions: loading a partition database into a state
// slot, the interface check, unloading, committing and exporting, and the
// small partition words.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_core_grid.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "fio/fio.h"
#include "zhd/zdb_service.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_scratch_component = "scratch";

}  // namespace

const std::string& process_scratch_component()
{
  // A temporary's name (fio_is_temporary_name) with the count 0: one per
  // process.
  static const std::string name = safe_format("{}.tmp.{}.0", k_scratch_component, ::getpid());
  return name;
}

namespace {

// The file name of a partition database inside a state folder of the
// design database.
constexpr const char* k_state_db_file = "state.zdb";

std::string arg(const OBIK_ARGS& args, int id) { return args.get_one_arg_pos_option(id); }

// The scratch folders of this process: the partition locations where it
// made one, each removed with what was set aside of it when the process
// ends.
std::set<std::string>& own_scratch_locations()
{
  static std::set<std::string> locations;
  return locations;
}

// Whether `entry`, a name in a partition location, is the scratch folder
// `own` ("scratch.tmp.<pid>.<n>") or a folder set aside of it
// ("scratch.tmp.<pid>.<n>.tmp.<pid>.<m>").
bool is_scratch_folder_of(std::string_view entry, std::string_view own)
{
  return entry == own || (entry.starts_with(own) && entry.substr(own.size()).starts_with(".tmp."));
}

// The name of the scratch folder `entry` is or was set aside of ("" when it
// is none): the marker, the process id and the count.
std::string_view scratch_folder_name_in(std::string_view entry)
{
  const std::string prefix = std::string(k_scratch_component) + ".tmp.";
  if (!entry.starts_with(prefix)) return {};
  const size_t pid_end = entry.find('.', prefix.size());
  if (pid_end == std::string_view::npos) return {};
  return entry.substr(0, entry.find('.', pid_end + 1));
}

void remove_own_scratch_folders()
{
  const std::string& own = process_scratch_component();
  for (const std::string& location : own_scratch_locations()) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(location, ec), end; !ec && it != end; it.increment(ec))
      if (is_scratch_folder_of(it->path().filename().string(), own)) folders.push_back(it->path());
    for (const fs::path& folder : folders) fs::remove_all(folder, ec);
  }
}

// Makes ready the location folder of a partition for this process's scratch
// folder: the scratch folders of processes that no longer run (killed, or
// ended without removing theirs) go, with what they set aside; this
// process's folder is removed when it ends.
void prepare_scratch_location(const std::string& location)
{
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(location, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string_view name = scratch_folder_name_in(entry);
    if (!name.empty() && fio_is_stale_temporary_name(name)) stale.push_back(it->path());
  }
  for (const fs::path& folder : stale) fs::remove_all(folder, ec);
  std::set<std::string>& locations = own_scratch_locations();
  if (locations.empty()) std::atexit(remove_own_scratch_folders);
  locations.insert(location);
}

// The database path of a partition's scratch state: its location, this
// process's scratch component, iteration 1.
ZDB_PATH scratch_path(const ZHD_PARTITION& partition)
{
  ZDB_PATH path;
  path.set_root(partition.get_vlnv());
  path.set_component_4(process_scratch_component());
  path.set_iteration(1);
  return path;
}

std::string database_folder()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  return design ? design->get_database_folder() : std::string();
}

// The snapshot skeleton of a partition database archive: the folder of the
// root partition's final snapshot, iteration 1, as a stored design has it.
constexpr const char* k_archive_snapshot = "_null/_null/_zdb_root/1.0/final";
constexpr const char* k_archive_iteration = "1";

// The handler of the snapshot-information model of the current design's
// database service, registered when the service has none of that name.
ZDB_MODEL_HANDLER* snapshot_information_handler()
{
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return nullptr;
  ZDB_SERVICE& service = design->get_database_service();
  const std::string name = okt_model_handler_name();
  if (!service.has_model_handler(name))
    service.register_model_handler(std::make_unique<ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0>>());
  return service.find_model_handler(name);
}

// The snapshot information of a partition design on the device `part`.
std::unique_ptr<REO_MANAGER> snapshot_information(const ZHD_PARTITION_DB_INFO& info, const std::string& part)
{
  auto reo = std::make_unique<REO_MANAGER>();
  reo->revision = info.revision;
  reo->snapshot = info.snapshot.to_string();
  reo->partition = info.partition;
  reo->device = part;
  reo->atoms = info.atoms;
  return reo;
}

// Writes a partition state into `folder` (created; with `replace_folder`
// emptied first): the partition database file, which `write_db` writes, and,
// beside it, the snapshot-information model of a partition design on the
// device `part`. The file's path, or "" with `why`.
std::string write_state_folder(const std::string& folder, const ZHD_PARTITION_DB_INFO& info, const std::string& part,
                               const std::function<ZHD_STATUS(const std::string& file)>& write_db, bool replace_folder,
                               std::string* why)
{
  std::error_code ec;
  if (replace_folder) fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) {
    *why = safe_format("cannot create folder '{}': {}", folder, ec.message());
    return {};
  }
  const std::string file = folder + "/" + k_state_db_file;
  if (ZHD_STATUS s = write_db(file); !s) {
    *why = s.error;
    return {};
  }
  ZDB_MODEL_HANDLER* handler = snapshot_information_handler();
  if (!handler) PLEK_INTERNAL_ERROR("service");
  ZDB_PATH path;
  path.set_root(info.location);
  path.set_component_4(info.snapshot.to_string());
  auto* okt = static_cast<ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0>*>(handler);
  const std::unique_ptr<ZDB_MODEL> model = okt->make_model(snapshot_information(info, part), path);
  std::string error;
  if (!handler->save_model(model.get(), ZDB_FILE{FIO_PATH(file)}, &error)) {
    *why = safe_format("cannot save the snapshot information of '{}': {}", file, error);
    return {};
  }
  return file;
}

// The same for a partition design.
std::string write_state_folder(const std::string& folder, const ZHD_PARTITION_DB_INFO& info, const NLX_DESIGN& design,
                               bool replace_folder, std::string* why)
{
  return write_state_folder(
      folder, info, design.part_name(),
      [&](const std::string& file) { return zhd_write_partition_db(file, info, design); }, replace_folder, why);
}

// The folder of a state's path in the design database, or "" with `why`
// when the path cannot name one there (a component that is empty, "..",
// or holds a separator or control character would lead elsewhere).
std::string state_folder_of(const ZDB_PATH& path, std::string* why)
{
  if (std::string problem = zdb_path_problem(path); !problem.empty()) {
    *why = problem;
    return {};
  }
  const std::string db = database_folder();
  if (db.empty()) {
    *why = "no design is loaded";
    return {};
  }
  return zhd_state_folder(db, path);
}

// Replaces the folder of `path` in the design database by one holding the
// partition design; the file's path, or "" with `why`.
std::string store_in_database(const ZDB_PATH& path, const ZHD_PARTITION_DB_INFO& info, const NLX_DESIGN& design,
                              bool replace_folder, std::string* why)
{
  const std::string folder = state_folder_of(path, why);
  return folder.empty() ? std::string() : write_state_folder(folder, info, design, replace_folder, why);
}

// Removes a folder and its content.
void remove_folder(const std::string& folder)
{
  FIO_FILE_SYSTEM::remove_recursively(folder);
  FIO_FILE_SYSTEM::rmdir(folder);
}

// A scratch folder beside `file`, named as its temporaries are
// ("<file>.tmp.<pid>.<n>"): those a killed write left are removed first,
// and a killed write leaves its own for the next write or load to remove.
std::string scratch_beside(const std::string& file)
{
  fio_remove_stale_temporaries_of(FIO_PATH(file));
  return fio_temporary_path_for(FIO_PATH(file));
}

// Checks that the snapshot information stored beside a partition database
// file (when there is one) reads and describes that file's state.
ZHD_STATUS check_snapshot_information(const std::string& file, const ZHD_PARTITION_DB_INFO& info)
{
  ZDB_MODEL_HANDLER* handler = snapshot_information_handler();
  if (!handler) PLEK_INTERNAL_ERROR("service");
  std::string why;
  const std::unique_ptr<ZDB_MODEL> model = handler->load_model(ZDB_PATH(), ZDB_FILE{FIO_PATH(file)}, &why);
  if (!model) {
    if (why.empty()) return ZHD_STATUS::ok();
    return ZHD_STATUS::fail(safe_format("the snapshot information beside '{}' is damaged: {}", file, why));
  }
  const auto* reo = static_cast<const ZDB_OKT_MODEL<REO_MANAGER>*>(model.get())->get_data();
  if (reo->partition != info.partition || reo->revision != info.revision ||
      reo->snapshot != info.snapshot.to_string() || reo->atoms != info.atoms)
    return ZHD_STATUS::fail(safe_format("the snapshot information beside '{}' describes partition '{}' of revision "
                                        "'{}' at snapshot '{}', not the state in the file",
                                        file, reo->partition, reo->revision, reo->snapshot));
  return ZHD_STATUS::ok();
}

// A partition database read for a load. A plain partition database file is
// read whole into `db`. An archive is read into memory and checked; its
// state is read by read_archived_state once its snapshot skeleton is written
// where the state is to be kept.
struct READ_ARCHIVE {
  ZHD_PARTITION_DB db;
  std::string file;
  bool packed = false;
  ZDB_ARCHIVE archive;
};

// The archive's path of the state's file.
std::string archived_state_path()
{
  return safe_format("{}/{}/{}", k_archive_snapshot, k_archive_iteration, k_state_db_file);
}

ZHD_STATUS read_partition_database(const std::string& file, READ_ARCHIVE* out)
{
  fio_remove_stale_temporaries_of(FIO_PATH(file));
  out->file = file;
  if (zdb_serial_kind_of_file(file) != ZDB_ARCHIVE_KIND) return zhd_read_partition_db(file, &out->db);
  out->packed = true;
  if (ZHD_STATUS s = zdb_read_archive(file, &out->archive); !s) return s;
  if (!out->archive.files.contains(archived_state_path()))
    return ZHD_STATUS::fail(safe_format("'{}' holds no partition state (no {}/{}/{})", file, k_archive_snapshot,
                                        k_archive_iteration, k_state_db_file));
  return ZHD_STATUS::ok();
}

// Writes the snapshot skeleton of an archive read by read_partition_database
// into `folder` (the state's own file only with `with_state`) and reads the
// state from memory, checked against the snapshot information written beside
// it. The archive is spent afterwards.
ZHD_STATUS read_archived_state(READ_ARCHIVE& read, const std::string& folder, bool with_state)
{
  const std::string state_file = safe_format("{}/{}", k_archive_iteration, k_state_db_file);
  if (ZHD_STATUS s = zdb_write_archive(read.archive, k_archive_snapshot, folder,
                                       [&](const std::string& path) { return !with_state && path == state_file; });
      !s)
    return s;
  const std::string state = folder + "/" + state_file;
  // The snapshot information is read beside a database file that exists: an
  // empty one stands for the state read from memory.
  if (!with_state && !std::ofstream(state, std::ios::binary))
    return ZHD_STATUS::fail(safe_format("cannot write '{}'", state));
  const std::string key = archived_state_path();
  if (ZHD_STATUS s = zhd_read_partition_db_image(read.archive.take_file(key), key, &read.db); !s)
    return ZHD_STATUS::fail(safe_format("'{}': {}", read.file, s.error));
  if (ZHD_STATUS s = check_snapshot_information(state, read.db.info); !s)
    return ZHD_STATUS::fail(safe_format("'{}': {}", read.file, s.error));
  return ZHD_STATUS::ok();
}

// A folder moved aside while a load replaces it: restore() puts it back;
// otherwise it is removed when the last holder lets it go (the edit journal,
// when the history is dropped).
class SET_ASIDE_FOLDER {
public:
  explicit SET_ASIDE_FOLDER(std::string folder) : m_folder(std::move(folder))
  {
    if (!FIO_FILE_SYSTEM::exists(m_folder)) return;
    std::string aside = scratch_beside(m_folder);
    if (FIO_FILE_SYSTEM::rename(m_folder, aside))
      m_aside = std::move(aside);
    else
      remove_folder(m_folder);  // replaced without a way back, as before undo kept it
  }
  ~SET_ASIDE_FOLDER()
  {
    if (!m_aside.empty()) remove_folder(m_aside);
  }
  SET_ASIDE_FOLDER(const SET_ASIDE_FOLDER&) = delete;
  SET_ASIDE_FOLDER& operator=(const SET_ASIDE_FOLDER&) = delete;
  // Puts the folder back as it was (what replaced it goes).
  void restore()
  {
    remove_folder(m_folder);
    if (m_aside.empty()) return;
    if (FIO_FILE_SYSTEM::rename(m_aside, m_folder)) m_aside.clear();
  }

private:
  std::string m_folder;
  std::string m_aside;
};

// Why an archive cannot be written at `file` before anything is made for
// it: its folder must exist. "" when it can.
std::string archive_folder_problem(const std::string& file)
{
  const FIO_PATH parent = FIO_PATH(file).parent();
  if (parent.empty() || FIO_FILE_SYSTEM::is_directory(parent)) return {};
  return safe_format("cannot write '{}': the folder '{}' does not exist", file, parent.str());
}

}  // namespace

bool read_partition_database_file(const std::string& file, ZHD_PARTITION_DB* out, std::string* why, bool unpack_whole)
{
  READ_ARCHIVE read;
  ZHD_STATUS s = read_partition_database(file, &read);
  if (s && read.packed) {
    // The snapshot information is checked beside the state, in a scratch folder.
    const std::string unpacked = scratch_beside(FIO_PATH(FIO_PATH(database_folder()), "unpacked").str());
    s = read_archived_state(read, unpacked, unpack_whole);
    remove_folder(unpacked);
  }
  if (!s) {
    if (why) *why = s.error;
    return false;
  }
  *out = std::move(read.db);
  return true;
}

// ------------------------------------------------------------ reading ahead

struct STAMP_READ_AHEAD::ENTRY {
  std::string file;  // as given
  std::string path;  // absolute
  uintmax_t size = 0;
  fs::file_time_type changed;
  // The archive's snapshot folder, unpacked whole.
  std::string unpacked;
  // Why the file cannot be read ("" when it can), and whether it is an
  // archive (run()).
  std::string why;
  bool packed = false;
  // The state of an archive read ahead (run(): `decoded`), or why it does
  // not read (`decode_error`, said by its load as a read there says it),
  // with the traits it holds for the process's table.
  bool decode = false;  // its state read by run() too (read side by side)
  bool decoded = false;
  std::string decode_error;
  ZHD_PARTITION_DB db;
  NLX_PENDING_TRAITS traits;
  // The caller's work on the state read (STAMP_READ_AHEAD::set_after_read),
  // and the read's number (one per read in the process, from 1).
  AFTER_READ after_read;
  uint64_t number = next_number();
  static uint64_t next_number()
  {
    static std::atomic<uint64_t> next{1};
    return next++;
  }
  // The state being read on a thread of its own (decode_ahead), joined
  // before anything else looks at the entry.
  std::thread decoder;

  void wait()
  {
    if (decoder.joinable()) decoder.join();
  }
  ~ENTRY()
  {
    wait();
    if (!unpacked.empty()) remove_folder(unpacked);
  }
};

namespace {

std::vector<STAMP_READ_AHEAD*>& read_ahead_holders()
{
  static std::vector<STAMP_READ_AHEAD*> holders;
  return holders;
}

// The file's absolute path, size and time of change; false when it has none.
bool identify_file(const std::string& file, std::string* path, uintmax_t* size, fs::file_time_type* changed)
{
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec).lexically_normal();
  if (ec) return false;
  *size = fs::file_size(absolute, ec);
  if (ec) return false;
  *changed = fs::last_write_time(absolute, ec);
  if (ec) return false;
  *path = absolute.string();
  return true;
}

// The archive read ahead of `file` by a live holder (null when none is).
std::unique_ptr<STAMP_READ_AHEAD::ENTRY> take_read_ahead(const std::string& file)
{
  for (auto it = read_ahead_holders().rbegin(); it != read_ahead_holders().rend(); ++it)
    if (std::unique_ptr<STAMP_READ_AHEAD::ENTRY> e = (*it)->take(file)) return e;
  return nullptr;
}

// Reads the state of an archive unpacked whole into `folder` (its snapshot
// folder) from there, checked against the snapshot information beside it,
// as read_archived_state reads it from the archive in memory.
ZHD_STATUS read_unpacked_state(const std::string& file, const std::string& folder, READ_ARCHIVE* read)
{
  read->file = file;
  read->packed = true;
  const std::string state = safe_format("{}/{}/{}", folder, k_archive_iteration, k_state_db_file);
  std::string image;
  {
    std::ifstream in(state, std::ios::binary);
    if (!in) return ZHD_STATUS::fail(safe_format("'{}': cannot read '{}'", file, state));
    in.seekg(0, std::ios::end);
    image.resize(size_t(in.tellg()));
    in.seekg(0, std::ios::beg);
    if (!in.read(image.data(), std::streamsize(image.size())))
      return ZHD_STATUS::fail(safe_format("'{}': cannot read '{}'", file, state));
  }
  const std::string key = archived_state_path();
  if (ZHD_STATUS s = zhd_read_partition_db_image(std::move(image), key, &read->db); !s)
    return ZHD_STATUS::fail(safe_format("'{}': {}", file, s.error));
  if (ZHD_STATUS s = check_snapshot_information(state, read->db.info); !s)
    return ZHD_STATUS::fail(safe_format("'{}': {}", file, s.error));
  return ZHD_STATUS::ok();
}

// The state an archive's read ahead read (STAMP_READ_AHEAD::run), its
// traits written into the process's table, checked against the snapshot
// information of its folder, unpacked whole into `folder`: as
// read_unpacked_state reads it from there.
ZHD_STATUS take_state_read_ahead(STAMP_READ_AHEAD::ENTRY& ahead, const std::string& folder, READ_ARCHIVE* read)
{
  read->file = ahead.file;
  read->packed = true;
  if (!ahead.decode_error.empty()) return ZHD_STATUS::fail(ahead.decode_error);
  if (std::string why = ahead.traits.apply(); !why.empty())
    return ZHD_STATUS::fail(safe_format("'{}': {}", ahead.file, why));
  read->db = std::move(ahead.db);
  const std::string state = safe_format("{}/{}/{}", folder, k_archive_iteration, k_state_db_file);
  if (ZHD_STATUS s = check_snapshot_information(state, read->db.info); !s)
    return ZHD_STATUS::fail(safe_format("'{}': {}", ahead.file, s.error));
  return ZHD_STATUS::ok();
}

}  // namespace

STAMP_READ_AHEAD::STAMP_READ_AHEAD() { read_ahead_holders().push_back(this); }

STAMP_READ_AHEAD::~STAMP_READ_AHEAD() { std::erase(read_ahead_holders(), this); }

std::string STAMP_READ_AHEAD::read(const std::string& file)
{
  std::string why;
  std::unique_ptr<ENTRY> e = begin(file, &why);
  if (!e) return why;
  run(*e);
  return finish(std::move(e));
}

std::string STAMP_READ_AHEAD::read_side_by_side(const std::vector<std::string>& files, unsigned threads,
                                                const std::vector<std::function<void()>>& also, size_t* failed)
{
  std::vector<std::unique_ptr<ENTRY>> reads(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string why;
    reads[i] = begin(files[i], &why);
    if (!reads[i]) {
      *failed = i;
      return why;
    }
    // Read on a helper, the state is read there too, and held until its
    // load; one after another each state is read by its load, so that one
    // at a time is held.
    reads[i]->decode = threads > 1;
  }
  const size_t jobs = reads.size() + also.size();
  // The reads look up the snapshot-information handler of the design's
  // database service, registered on first use: registered here, before the
  // helpers start, its map is only read side by side.
  snapshot_information_handler();
  std::atomic<size_t> next{0};
  auto work = [&] {
    NLX_ASIDE_READ aside;
    for (size_t k = next++; k < jobs; k = next++)
      if (k < reads.size())
        run(*reads[k]);
      else
        also[k - reads.size()]();
  };
  {
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(jobs, size_t(std::max(1u, threads))); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }
#ifdef __GLIBC__
  // What the helpers freed (the designs read only to be looked at) stays in
  // their threads' malloc arenas, resident, where nothing else reuses it.
  malloc_trim(0);
#endif
  for (size_t i = 0; i < files.size(); ++i)
    if (std::string why = finish(std::move(reads[i])); !why.empty()) {
      *failed = i;
      return why;
    }
  return {};
}

std::unique_ptr<STAMP_READ_AHEAD::ENTRY> STAMP_READ_AHEAD::begin(const std::string& file, std::string* why,
                                                                 const std::string& folder)
{
  auto e = std::make_unique<ENTRY>();
  e->file = file;
  e->after_read = m_after_read;
  if (!identify_file(file, &e->path, &e->size, &e->changed)) {
    *why = safe_format("'{}' cannot be read", file);
    return nullptr;
  }
  // What the readers share is made before they start: the model handler of
  // the snapshot information, and each file's scratch folder (leftovers of
  // killed processes removed).
  snapshot_information_handler();
  fio_remove_stale_temporaries_of(FIO_PATH(file));
  e->unpacked = scratch_beside(FIO_PATH(FIO_PATH(folder.empty() ? database_folder() : folder), "unpacked").str());
  return e;
}

std::string STAMP_READ_AHEAD::read_on_thread(const std::string& file, const std::string& folder)
{
  std::string why;
  std::unique_ptr<ENTRY> e = begin(file, &why, folder);
  if (!e) return why;
  e->decode = true;
  ENTRY* entry = e.get();
  try {
    entry->decoder = std::thread([entry] { run(*entry); });
  } catch (const std::system_error&) {
    return {};  // no thread to be had: its load reads the file itself
  }
  m_entries.push_back(std::move(e));
  return {};
}

std::string STAMP_READ_AHEAD::prepare_reads_aside()
{
  snapshot_information_handler();
  process_scratch_component();
  return database_folder();
}

std::string STAMP_READ_AHEAD::read_aside(const std::string& file, const std::string& folder)
{
  // begin() without what prepare_reads_aside() made on the process's thread.
  // A read refused is freed here, aside too: its partition database's
  // destructor pauses no listener of the process, whose thread edits its
  // design meanwhile.
  NLX_ASIDE_READ aside;
  auto e = std::make_unique<ENTRY>();
  e->file = file;
  e->after_read = m_after_read;
  if (!identify_file(file, &e->path, &e->size, &e->changed)) return safe_format("'{}' cannot be read", file);
  fio_remove_stale_temporaries_of(FIO_PATH(file));
  e->unpacked = scratch_beside(FIO_PATH(FIO_PATH(folder), "unpacked").str());
  e->decode = true;
  run(*e);
  if (!e->why.empty()) return e->why;
  const std::lock_guard<std::mutex> lock(m_aside_mutex);
  m_aside.push_back(std::move(e));
  return {};
}

std::string STAMP_READ_AHEAD::keep_reads_aside()
{
  std::vector<std::unique_ptr<ENTRY>> read;
  {
    const std::lock_guard<std::mutex> lock(m_aside_mutex);
    read.swap(m_aside);
  }
  for (std::unique_ptr<ENTRY>& e : read)
    if (std::string why = finish(std::move(e)); !why.empty()) return why;
  return {};
}

void STAMP_READ_AHEAD::run(ENTRY& e)
{
  NLX_ASIDE_READ aside;
  READ_ARCHIVE read;
  // A plain partition database file is read whole here and its load reads
  // it again (read aside, it leaves the atom-id counter as it was).
  if (ZHD_STATUS s = read_partition_database(e.file, &read); !s) {
    e.why = s.error;
    return;
  }
  read.db = ZHD_PARTITION_DB();
  e.packed = read.packed;
  if (!read.packed) {
    e.traits = aside.take_traits();
    return;
  }
  if (ZHD_STATUS s = zdb_write_archive(read.archive, k_archive_snapshot, e.unpacked); !s) {
    e.why = s.error;
    return;
  }
  if (!e.decode) return;
  // The state, as its load reads it from the unpacked folder.
  const std::string key = archived_state_path();
  if (ZHD_STATUS s = zhd_read_partition_db_image(read.archive.take_file(key), key, &e.db); !s)
    e.decode_error = safe_format("'{}': {}", e.file, s.error);
  else if (e.after_read)
    e.after_read(e.file, e.number, e.db);
  e.decoded = true;
  e.traits = aside.take_traits();
}

std::string STAMP_READ_AHEAD::finish(std::unique_ptr<ENTRY> e)
{
  if (!e->why.empty()) return e->why;
  // A plain file read for its check defines its traits, as its read on this
  // thread did; its load reads it again.
  if (!e->packed) return e->traits.apply_definitions();
  m_entries.push_back(std::move(e));
  return {};
}

void STAMP_READ_AHEAD::decode(ENTRY& e)
{
  NLX_ASIDE_READ aside;
  const std::string state = safe_format("{}/{}/{}", e.unpacked, k_archive_iteration, k_state_db_file);
  try {
    std::string image;
    {
      std::ifstream in(state, std::ios::binary);
      in.seekg(0, std::ios::end);
      image.resize(in ? size_t(in.tellg()) : 0);
      in.seekg(0, std::ios::beg);
      if (!in || !in.read(image.data(), std::streamsize(image.size()))) {
        e.decode_error = safe_format("'{}': cannot read '{}'", e.file, state);
        return;
      }
    }
    const std::string key = archived_state_path();
    if (ZHD_STATUS s = zhd_read_partition_db_image(std::move(image), key, &e.db); !s)
      e.decode_error = safe_format("'{}': {}", e.file, s.error);
    else if (e.after_read)
      e.after_read(e.file, e.number, e.db);
  } catch (const std::exception& x) {
    e.db = ZHD_PARTITION_DB();
    e.decode_error = safe_format("'{}': {}", e.file, x.what());
  }
  e.decoded = true;
  e.traits = aside.take_traits();
}

bool STAMP_READ_AHEAD::decode_ahead(const std::string& file)
{
  std::string path;
  uintmax_t size = 0;
  fs::file_time_type changed;
  if (!identify_file(file, &path, &size, &changed)) return false;
  for (const std::unique_ptr<ENTRY>& e : m_entries) {
    if (e->path != path) continue;
    // A reading under way is not looked at (its thread writes the entry).
    if (e->decoder.joinable() || !e->packed || e->decoded || e->unpacked.empty()) return false;
    ENTRY* entry = e.get();
    try {
      entry->decoder = std::thread([entry] { decode(*entry); });
    } catch (const std::system_error&) {
      return false;  // no thread to be had: its load reads the state itself
    }
    return true;
  }
  return false;
}

uint64_t STAMP_READ_AHEAD::taken_read(const std::string& file) const
{
  auto it = m_taken_reads.find(file);
  return it == m_taken_reads.end() ? 0 : it->second;
}

std::unique_ptr<STAMP_READ_AHEAD::ENTRY> STAMP_READ_AHEAD::take(const std::string& file)
{
  m_taken_reads.erase(file);
  std::string path;
  uintmax_t size = 0;
  fs::file_time_type changed;
  if (!identify_file(file, &path, &size, &changed)) return nullptr;
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if ((*it)->path != path) continue;
    std::unique_ptr<ENTRY> e = std::move(*it);
    m_entries.erase(it);
    e->wait();
    // A file changed since it was read is read again, and so is one whose
    // read on a thread failed (its load says why) or found a plain file.
    if (e->size != size || e->changed != changed || !e->why.empty() || !e->packed) return nullptr;
    ++m_taken;
    m_taken_reads[file] = e->number;
    return e;
  }
  return nullptr;
}

// ------------------------------------------------------------ packing

namespace {

// The folder of the state inside an archive's scratch folder.
std::string archived_state_folder(const std::string& scratch)
{
  return scratch + "/" + k_archive_snapshot + "/" + k_archive_iteration;
}

// Packs the state folder laid out in `scratch` as an archive holds it
// into the database file.
bool archive_state_folder(ZHD_DESIGN& design, const std::string& database_file, const std::string& scratch,
                          std::string* why)
{
  bool ok = false;
  const std::string target = archived_state_folder(scratch);
  design.get_database_service().create_archive(database_file, scratch, {FIO_PATH(target)}, &ok, why);
  PLEK_DEBUG("create_archive: {} args={} {} {}", ok, database_file, scratch, target);
  return ok;
}

}  // namespace

bool pack_zdb(const std::string& database_file, const std::string& folder, std::string* why)
{
  PLEK_DEBUG("pack_zdb: {}", folder);
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) {
    if (why) *why = "no design is loaded";
    return false;
  }
  if (!FIO_FILE_SYSTEM::is_directory(folder)) {
    if (why) *why = safe_format("'{}' is not a folder", folder);
    return false;
  }
  if (std::string problem = archive_folder_problem(database_file); !problem.empty()) {
    if (why) *why = problem;
    return false;
  }
  const std::string scratch = scratch_beside(database_file);
  const std::string target = archived_state_folder(scratch);
  std::string error;
  bool ok = FIO_FILE_SYSTEM::copy_dir(folder, target, true, false, &error);
  PLEK_DEBUG("STAMP: copy_dir( {}, {} )", folder, target);
  if (ok)
    ok = archive_state_folder(*design, database_file, scratch, &error);
  else
    error = safe_format("cannot copy '{}' into a scratch folder: {}", folder, error);
  remove_folder(scratch);
  if (!ok && why) *why = error;
  return ok;
}

namespace {

// What a partition design of this partition says about itself.
ZHD_PARTITION_DB_INFO describe_state(const ZHD_PARTITION& partition, const NLX_DESIGN& design,
                                     const NLX_ATOM_NETLIST& netlist)
{
  ZHD_PARTITION_DB_INFO info;
  info.partition = partition.get_name();
  const NLX_ATOM_NODE* box = netlist.get_parent_blackbox();
  info.instance = box ? box->get_string_hpath() : partition.get_instance_path();
  info.location = partition.get_vlnv();
  info.revision = ZHD_ROOT::get().get_revision();
  info.snapshot = ZHD_ROOT::get().get_current_snapshot();
  zhd_describe_partition(design, netlist, &info);
  return info;
}

// What the live state of a partition taken out of the loaded design says
// about itself before it is taken: the root partition goes whole, every
// atom and route of the design (the shell and the partitioned top of a
// divide-and-conquer compile).
ZHD_PARTITION_DB_INFO live_info(const ZHD_PARTITION& partition, const TREN_ENV& env)
{
  ZHD_PARTITION_DB_INFO info;
  info.partition = partition.get_name();
  info.instance = partition.get_instance_path();
  info.location = partition.get_vlnv();
  info.revision = env.get_revision();
  info.snapshot = ZHD_ROOT::get().get_current_snapshot();
  return info;
}

// Takes the live state of a partition out of the loaded design.
ZHD_STATUS extract_live(const ZHD_PARTITION& partition, ZHD_PARTITION_DB* out)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return ZHD_STATUS::fail("no design is loaded");
  return zhd_extract_partition(env->get_nlx_design(), live_info(partition, *env), out);
}

// The same as the image it is written as, its routing fixed up by `fixup`.
// The routing at the boundary is split at the boundary ports whatever the
// clocks' style. It changes no setting: the split's border budgets read the
// settings on a thread of their own meanwhile.
ZHD_STATUS extract_live_image(const ZHD_PARTITION& partition, const PLEK_ROUTING_FIXUP& fixup, ZHD_PARTITION_IMAGE* out)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return ZHD_STATUS::fail("no design is loaded");
  return zhd_extract_partition_image(env->get_nlx_design(), live_info(partition, *env), fixup, out);
}

bool same_interface(const NLX_ATOM_NETLIST* live, const NLX_ATOM_NETLIST* stored)
{
  return live && stored && zhd_partition_interface(*live) == zhd_partition_interface(*stored);
}

}  // namespace

// ------------------------------------------------------------ load, check, unload

bool load_state(const std::string& partition_name, const std::string& file, const std::string& state,
                bool check_iface)
{
  PLEK_DEBUG("eco load_state partition={} zdb={} state={}", partition_name, file, state);
  const auto [slot, partition] = find_partition_and_state(partition_name, state);
  if (!partition) {
    post_stamp_error(safe_format("Failed to find partition {}", partition_name));
    return false;
  }
  if (partition->has_state(slot)) {
    post_stamp_error(safe_format("Partition already has state: {}", state));
    return false;
  }
  if (file.empty()) {
    post_stamp_error("Expect a .zdb file");
    return false;
  }
  const NLX_ATOM_ID next_id = NLX_ATOM_NODE::get_next_id();
  // What the state takes is measured, for the undo history that may hold it.
  const size_t heap_before = stamp_heap_in_use();
  std::optional<READ_ARCHIVE> reading(std::in_place);
  READ_ARCHIVE& read = *reading;
  // An archive read ahead (STAMP_READ_AHEAD) is not read again.
  std::unique_ptr<STAMP_READ_AHEAD::ENTRY> ahead = take_read_ahead(file);
  if (!ahead) {
    if (ZHD_STATUS s = read_partition_database(file, &read); !s) {
      post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
      post_stamp_error(s.error);
      return false;
    }
  }
  ZHD_PARTITION_DB& db = read.db;
  // The stored state keeps its own copy in this process's scratch folder of
  // the design database (shared by every slot, replaced by every load of the
  // process; other processes loading states in the same project have their
  // own): the archive's snapshot folder, or the file written there.
  const ZDB_PATH path = scratch_path(*partition);
  PLEK_DEBUG("\tuser:  {}", path.to_string());
  PLEK_DEBUG("\tlive:  {}", partition->get_state(ZHD_PARTITION::s_unspecified)->get_path().to_string());
  // The scratch folder it replaces is kept aside: a refusal below puts it
  // back, and so does undo.
  std::string why;
  const std::string scratch = state_folder_of(path, &why);
  if (scratch.empty()) {
    post_stamp_error(safe_format("Partition {} cannot hold a stored state: {}", partition_name, why));
    return false;
  }
  const std::string destination = FIO_PATH(scratch).parent().str();
  prepare_scratch_location(FIO_PATH(destination).parent().str());
  const auto aside = std::make_shared<SET_ASIDE_FOLDER>(destination);
  // The snapshot folder unpacked ahead moves into place, and the state is
  // read from there; where it cannot move, the archive is read again.
  bool unpacked = false;
  if (ahead) {
    std::error_code ec;
    fs::create_directories(FIO_PATH(destination).parent().str(), ec);
    if (FIO_FILE_SYSTEM::rename(FIO_PATH(ahead->unpacked), FIO_PATH(destination))) {
      ahead->unpacked.clear();
      unpacked = true;
    } else if (ZHD_STATUS s = read_partition_database(file, &read); !s) {
      aside->restore();
      post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
      post_stamp_error(s.error);
      return false;
    }
  }
  if (unpacked) {
    PLEK_DEBUG("SRC: {} (unpacked ahead), DST: {}", file, destination);
    if (ZHD_STATUS s = ahead->decoded ? take_state_read_ahead(*ahead, destination, &read)
                                      : read_unpacked_state(file, destination, &read);
        !s) {
      aside->restore();
      post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
      post_stamp_error(s.error);
      return false;
    }
  } else if (read.packed) {
    PLEK_DEBUG("SRC: {}, DST: {}", file, destination);
    if (ZHD_STATUS s = read_archived_state(read, destination, true); !s) {
      aside->restore();
      post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
      post_stamp_error(s.error);
      return false;
    }
  } else if (store_in_database(path, db.info, *db.design, true, &why).empty()) {
    aside->restore();
    post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
    post_stamp_error(why);
    return false;
  }
  ZHD_STATE* stored = partition->create_state(slot);
  if (!stored) PLEK_INTERNAL_ERROR("state");
  NLX_ATOM_NETLIST* netlist = db.netlist;
  stored->adopt_design(std::move(db.design), netlist);
  reading.reset();  // the archive's buffers go before the state is measured
  const size_t heap_after = stamp_heap_in_use();
  record_stored_state_bytes(*stored, heap_after > heap_before ? heap_after - heap_before : 0);
  stored->set_path(path);
  stored->set_database_state(true);
  {
    NLX_ATOM_ALLOW_ID_MANIPULATION scope;
    const NLX_ATOM_ID now = NLX_ATOM_NODE::get_next_id();
    NLX_ATOM_NODE::reset_next_id(next_id);
    PLEK_DEBUG("Restore next_id={} ({})", next_id, now);
  }
  if (check_iface && !same_interface(partition->get_netlist(), netlist)) {
    post_stamp_error(safe_format("{} and partition {} do not share identical interface", file, partition_name));
    partition->remove_state(slot);
    aside->restore();
    return false;
  }
  if (cfg_is_on("eco_load_state_unplace_live", false)) {
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("lur");
    if (NLX_ATOM_NETLIST* live = partition->get_netlist())
      for (NLX_ATOM_NODE* node : live->nodes(NLX_TRAVERSE_LOCAL))
        if (node->is_placed() && !node->is_hierarchical()) lur->set_location(node, NLX_LOCATION_UNPLACED);
  }
  journal_state_created(partition, slot);
  journal_stamp_undo([aside]() { aside->restore(); });
  return true;
}

bool handle_load_state(Tcl_Interp*, const OBIK_ARGS& args)
{
  return load_state(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2), arg(args, PLEK_ARG_arg3), true);
}

bool check_state_iface(Tcl_Interp*, const OBIK_ARGS& args)
{
  const auto [slot, partition] = find_checked_state(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2));
  if (!partition) return false;
  return same_interface(partition->get_netlist(), partition->get_state(slot)->get_netlist());
}

bool unload_state(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string state = arg(args, PLEK_ARG_arg2);
  const auto [slot, partition] = find_checked_state(arg(args, PLEK_ARG_arg1), state);
  if (!partition) return false;
  if (slot == ZHD_PARTITION::DEFAULT) {
    post_stamp_error(safe_format("Cannot unload the live state of partition {}: only a stored state can be unloaded",
                                 partition->get_name()));
    return false;
  }
  remove_state_undoable(partition, slot);
  return true;
}

// ------------------------------------------------------------ commit and export

bool commit_state(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = arg(args, PLEK_ARG_arg1);
  const std::string file = arg(args, PLEK_ARG_arg3);
  const auto [slot, partition] = find_checked_state(name, arg(args, PLEK_ARG_arg2));
  if (!partition) return false;
  ZHD_STATE* state = partition->get_state(slot);
  ZHD_PARTITION_DB live;
  const NLX_DESIGN* design = state->get_design();
  const NLX_ATOM_NETLIST* netlist = state->get_netlist();
  ZHD_PARTITION_DB_INFO info;
  if (slot == ZHD_PARTITION::DEFAULT) {
    // The root partition's live state is the loaded snapshot itself, whose
    // folder it would write over; eco export_partition writes it whole.
    if (partition->is_top()) {
      post_stamp_error(
          safe_format("commit_state: partition \"{}\" is the root partition: only a block partition's "
                      "live state is committed on its own (eco export_partition writes the root "
                      "partition whole)",
                      name));
      return false;
    }
    PLEK_DEBUG("Push routing to partition {}", partition->get_name());
    if (ZHD_STATUS s = extract_live(*partition, &live); !s) {
      post_stamp_error(safe_format("commit_state: partition {}: {}", name, s.error));
      return false;
    }
    design = live.design.get();
    netlist = live.netlist;
    info = live.info;
  } else {
    if (!design || !netlist) PLEK_INTERNAL_ERROR("nm");
    info = describe_state(*partition, *design, *netlist);
  }
  if (ZHD_UTILS::is_encryption_required(partition->get_arx())) {
    PLEK_DEBUG("Error: failed to commit because encryption is required but not available");
    return false;
  }
  std::string why;
  if (!file.empty()) {
    // Saved at the state's "eco" path, packed from there, and removed again.
    if (std::string problem = archive_folder_problem(file); !problem.empty()) {
      post_stamp_error(safe_format("commit_state: partition {}: {}", name, problem));
      return false;
    }
    ZDB_PATH eco = state->get_path();
    eco.set_component_4("eco");
    const std::string folder = state_folder_of(eco, &why);
    if (folder.empty()) {
      post_stamp_error(safe_format("commit_state: partition {}: {}", name, why));
      return false;
    }
    const bool saved = !store_in_database(eco, info, *design, true, &why).empty();
    const bool packed = saved && pack_zdb(file, folder, &why);
    remove_folder(folder);
    FIO_FILE_SYSTEM::rmdir(FIO_PATH(folder).parent());
    if (!packed) {
      post_stamp_error(safe_format("commit_state: partition {}: {}", name, why));
      return false;
    }
    return true;
  }
  if (store_in_database(state->get_path(), info, *design, false, &why).empty()) {
    post_stamp_error(safe_format("commit_state: partition {}: {}", name, why));
    return false;
  }
  return true;
}

namespace {

// A partition's live state taken out of the design for its file.
struct TAKEN_PARTITION {
  ZHD_PARTITION_IMAGE db;
  bool written = false;
  std::string error;
};

// The first half of an export: the partition's live state taken out of the
// loaded design, its file checked to be writable.
bool take_partition(const std::string& partition_name, const std::string& file, const PLEK_ROUTING_FIXUP& fixup,
                    ZHD_PARTITION_IMAGE* db, std::string* why)
{
  const auto [slot, partition] = find_partition_and_state(partition_name, "live");
  (void)slot;
  if (!partition) {
    PLEK_DEBUG("Failed to find partition {}", partition_name);
    *why = safe_format("Failed to find partition {}", partition_name);
    return false;
  }
  ZHD_STATUS s = extract_live_image(*partition, fixup, db);
  if (!s) {
    PLEK_DEBUG("PLEK export_partition: {}", false);
    *why = s.error;
    return false;
  }
  if (std::string problem = archive_folder_problem(file); !problem.empty()) {
    *why = problem;
    return false;
  }
  if (std::string problem = zdb_location_problem(db->info.location); !problem.empty()) {
    *why = safe_format("partition {} cannot be exported: {}", partition_name, problem);
    return false;
  }
  return true;
}

// The second half: the archive is put together in memory as pack_zdb packs
// a state folder (the state's file and its snapshot information beside it)
// and written once. It reads only the taken image, which it lets go as soon
// as the state's file holds it, and posts nothing, so that several run side
// by side.
void write_taken_partition(const std::string& file, TAKEN_PARTITION* taken)
{
  try {
    // The state's CRC-32 comes from the image's, so the archive does not
    // read the state's bytes again for its checksum.
    uint32_t state_crc = 0;
    const std::string state = zhd_partition_db_file_bytes(taken->db, &state_crc);
    std::string().swap(taken->db.image);
    const ZHD_PARTITION_DB_INFO& info = taken->db.info;
    const std::string information =
        okt_segment_bytes(ZTL::CTTI::type_info<REO_MANAGER>(), snapshot_information(info, taken->db.part)->to_bytes());
    const std::string folder = safe_format("{}/{}", k_archive_snapshot, k_archive_iteration);
    const std::string state_path = archived_state_path();
    const std::map<std::string, std::string_view> files{
        {state_path, state}, {okt_segment_file_name(FIO_PATH(state_path).no_extension(), ""), information}};
    ZHD_STATUS s = zdb_create_archive(file, {folder}, files, {{state_path, state_crc}});
    taken->written = bool(s);
    if (!s) taken->error = s.error;
  } catch (const std::exception& e) {
    taken->written = false;
    taken->error = e.what();
  }
}

}  // namespace

// The last group's taken copies and the threads writing them.
struct PLEK_PARTITION_WRITES::STATE {
  std::vector<TAKEN_PARTITION> taken;
  std::vector<std::string> files;
  size_t first = 0;  // the group's first index among the exports
  std::vector<std::thread> writers;
  bool joined = false;
};

PLEK_PARTITION_WRITES::PLEK_PARTITION_WRITES() = default;

PLEK_PARTITION_WRITES::~PLEK_PARTITION_WRITES()
{
  if (m_state)
    for (std::thread& t : m_state->writers)
      if (t.joinable()) t.join();
}

bool PLEK_PARTITION_WRITES::join(size_t* failed, std::string* why)
{
  if (!m_state) return true;
  for (std::thread& t : m_state->writers)
    if (t.joinable()) t.join();
  m_state->joined = true;
  for (size_t k = 0; k < m_state->taken.size(); ++k) {
    PLEK_DEBUG("PLEK export_partition: {}", m_state->taken[k].written);
    if (!m_state->taken[k].written) {
      if (failed) *failed = m_state->first + k;
      if (why) *why = m_state->taken[k].error;
      return false;
    }
  }
  return true;
}

bool export_partitions(const std::vector<PLEK_PARTITION_EXPORT>& exports, const PLEK_ROUTING_FIXUP& fixup,
                       unsigned threads, size_t* failed, std::string* why, PLEK_PARTITION_WRITES* pending)
{
  auto fail = [&](size_t i, std::string text) {
    if (failed) *failed = i;
    if (why) *why = std::move(text);
    return false;
  };
  // In groups of `threads`: a taken copy holds its partition's share of the
  // design, so no more are held at once than are written at once.
  const size_t group = std::max(1u, threads);
  for (size_t first = 0; first < exports.size(); first += group) {
    const size_t count = std::min(group, exports.size() - first);
    std::vector<TAKEN_PARTITION> taken(count);
    for (size_t k = 0; k < count; ++k) {
      const PLEK_PARTITION_EXPORT& e = exports[first + k];
      std::string problem;
      if (!take_partition(e.partition, e.file, fixup, &taken[k].db, &problem)) return fail(first + k, problem);
    }
    // Before the writers start: the design's handler of the snapshot
    // information (which its readers use), and what a killed write of a
    // file left beside it.
    if (!snapshot_information_handler()) return fail(first, "no design is loaded");
    for (size_t k = 0; k < count; ++k) fio_remove_stale_temporaries_of(FIO_PATH(exports[first + k].file));
    if (pending && first + count == exports.size()) {
      // The last group: its writers read only their copies and are left
      // running for the caller.
      auto state = std::make_unique<PLEK_PARTITION_WRITES::STATE>();
      state->taken = std::move(taken);
      state->first = first;
      for (size_t k = 0; k < count; ++k) state->files.push_back(exports[first + k].file);
      PLEK_PARTITION_WRITES::STATE* st = state.get();
      pending->m_state = std::move(state);
      for (size_t k = 0; k < count; ++k)
        st->writers.emplace_back([st, k] { write_taken_partition(st->files[k], &st->taken[k]); });
      return true;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k = next++; k < count; k = next++) write_taken_partition(exports[first + k].file, &taken[k]);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < count; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    for (size_t k = 0; k < count; ++k) {
      PLEK_DEBUG("PLEK export_partition: {}", taken[k].written);
      if (!taken[k].written) return fail(first + k, taken[k].error);
    }
  }
  return true;
}

bool export_partition(const std::string& partition_name, const std::string& file, const PLEK_ROUTING_FIXUP& fixup,
                      std::string* why)
{
  std::string problem;
  const bool ok = export_partitions({{partition_name, file}}, fixup, 1, nullptr, &problem);
  if (!ok && why) *why = problem;
  return ok;
}

bool handle_export_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = arg(args, PLEK_ARG_arg1);
  const std::string file = arg(args, PLEK_ARG_arg2);
  if (file.empty()) {
    post_stamp_error("Expect a .zdb file");
    return false;
  }
  // An optional third word (pr_style_clocks) is taken as before: the
  // routing at the boundary is split at the boundary ports either way.
  std::string why;
  if (export_partition(name, file, [](NLX_RE_ROUTING*, NLX_ATOM_NETLIST*) {}, &why))
    return true;
  post_stamp_error(why);
  return false;
}

// ------------------------------------------------------------ small words

bool handle_create_partition_revision(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = arg(args, PLEK_ARG_arg1);
  const auto [slot, partition] = find_partition_and_state(name, "");
  if (!partition) {
    PLEK_DEBUG("Failed to find partition {}", name);
    post_stamp_error(safe_format("Failed to find partition {}", name));
    return false;
  }
  if (partition->has_state(slot)) {
    PLEK_DEBUG("create_partition_revision: {} {}", name, arg(args, PLEK_ARG_arg2));
    return true;
  }
  PLEK_DEBUG("Partition missing state: {}", "");
  post_stamp_error(safe_format("Partition missing state: {}", ""));
  return false;
}

bool handle_reset_uco(Tcl_Interp*, const OBIK_ARGS&)
{
  // The snapshots of this database hold no UCO model: there is nothing to
  // replace by an empty one.
  PLEK_DEBUG("reset_uco: the current snapshot has no UCO model");
  return true;
}

bool handle_clear_eplace_locations(Tcl_Interp*, const OBIK_ARGS&)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  // Through the engine, so that the word undoes like every other.
  for (NLX_ATOM_NODE* node : env->get_nlx_design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    float x = 0, y = 0;
    if (node->is_modifiable() && node->get_eplace_location(x, y)) lur->engine().set_eplace_location(node, -1.0f, -1.0f);
  }
  return true;
}

// ------------------------------------------------------------ device context

namespace {
PLEK_STAMP_DEVICE_CONTEXT& device_context()
{
  static PLEK_STAMP_DEVICE_CONTEXT context;
  return context;
}
std::optional<CORE_KINDS>& core_kinds()
{
  static std::optional<CORE_KINDS> kinds;
  return kinds;
}
}  // namespace

const PLEK_STAMP_DEVICE_CONTEXT& stamp_device_context() { return device_context(); }

bool init_stamp_device_context(std::string* why)
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_DIE_INFO* rgv = die ? die->get_rgv_die_info() : nullptr;
  // The routing graph is not asked for here: a graph still being built on a
  // thread of its own (the plan's process) is waited for only by the words
  // that read it.
  const RGV_PLACE_INFO* place = rgv ? rgv->get_place_info() : nullptr;
  if (!place) {
    if (why) *why = "no device is current: load a design first (eco load_design)";
    return false;
  }
  PLEK_STAMP_DEVICE_CONTEXT& c = device_context();
  // Another device (a design of another part was loaded since): its grid
  // and zipper are its own.
  static const DEV_DEVICE* grid_device = nullptr;
  if (grid_device != device) {
    core_kinds().reset();
    c.zipper.reset();
    grid_device = device;
  }
  c.die = die;
  c.rgv_die = rgv;
  c.place = place;
  c.width = place->get_num_columns();
  c.height = place->get_num_rows();
  if (!core_kinds()) core_kinds() = collect_core_source_type(place);
  if (!c.zipper) c.zipper = find_zipper_position(*core_kinds(), 10);
  return true;
}

bool handle_get_zipper(Tcl_Interp* interp, const OBIK_ARGS&)
{
  if (!stamp_device_context().zipper) {
    std::string why;
    if (!init_stamp_device_context(&why)) {
      post_stamp_error(safe_format("get_zipper: {}", why));
      return false;
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewDoubleObj(stamp_device_context().zipper.value_or(-1.0)));
  return true;
}
