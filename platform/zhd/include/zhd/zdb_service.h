// The database service of a design: archives of database folders, and the
// model handlers by which the service stores models in files of their own.
//
// Archives (".zdb" partition database archives)
// ---------------------------------------------
// An archive is one serialised file (ztl_serial.h) of kind
// ZDB_ARCHIVE_KIND holding a tree of folders and files, paths relative to
// the base folder it was made from:
//   ADIR  the folders, sorted, each after the folders above it
//   AFIL  the files, sorted by path: path and content
// Every section carries its length and CRC-32; the file is written under a
// temporary name and renamed, so a failed write leaves no archive behind.
// Paths are relative, "/"-separated, without empty, "." or ".." components:
// the reader refuses any other path, so an archive cannot write outside the
// folder it is restored into.
//
// Model handlers
// --------------
// A handler knows one kind of model by name: it makes an empty model, loads
// a model from a database file record and saves one there. The handler
// ZDB_OKT_MODEL_HANDLER<T, 0> keeps a T in a persistent-database file of its
// own beside the database file: "<database file without extension>" plus
// the root segment's extension (okt_model_handler_name()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fio/fio.h"
#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_project.h"
#include "ztl/ztl_hashing.h"

inline constexpr const char* ZDB_ARCHIVE_KIND = "zorvant-zdb-archive";
// Schema of archives; readers accept 1 .. this.
inline constexpr uint32_t ZDB_ARCHIVE_SCHEMA = 1;

// The kind a serialised file says it holds ("" when `path` is no such file
// or cannot be read).
std::string zdb_serial_kind_of_file(const std::string& path);

// Unpacks an archive into `folder` (created when missing; files there of the
// same paths are replaced). The archive is checked in full before anything
// is written; on failure the error names the archive and what is wrong.
ZHD_STATUS zdb_restore_archive(const std::string& archive, const std::string& folder);

// An archive read into memory and checked in full: its folders, and its files
// as views into the image read (valid while the archive lives).
class ZTL_SERIAL_READER;
struct ZDB_ARCHIVE {
  std::string source;  // the archive file
  std::set<std::string> folders;
  std::map<std::string, std::string_view> files;
  // The bytes of the file `path` without a copy ("" for no such file): the
  // image's buffer is handed over, and the archive's files are gone.
  std::string take_file(const std::string& path);

private:
  friend ZHD_STATUS zdb_read_archive(const std::string& archive, ZDB_ARCHIVE* out);
  std::shared_ptr<ZTL_SERIAL_READER> m_image;
};
// Writes the archive ZDB_SERVICE::create_archive makes of a folder laid out
// as given, from memory: the folders `folders` with the folders above them,
// and the files `files` by their paths, each in one of those folders.
// Refused, with nothing written, for a path that is not a plain relative
// one or a file outside the folders. A file whose CRC-32 `crcs` gives by
// its path is not read again for the archive's checksum (the same bytes as
// without it when the CRC is right).
ZHD_STATUS zdb_create_archive(const std::string& archive, const std::vector<std::string>& folders,
                              const std::map<std::string, std::string_view>& files,
                              const std::map<std::string, uint32_t>& crcs = {});
// Reads and checks an archive; on failure `out` is left as it was and the
// error names the archive and what is wrong.
ZHD_STATUS zdb_read_archive(const std::string& archive, ZDB_ARCHIVE* out);
// Writes the folders and files of `archive` that lie below its folder
// `below` ("" for all) into `folder`, their paths taken relative to `below`
// (folders created when missing, files of the same paths replaced), except
// the files whose relative path `skip` accepts.
ZHD_STATUS zdb_write_archive(const ZDB_ARCHIVE& archive, const std::string& below, const std::string& folder,
                             const std::function<bool(const std::string&)>& skip = {});

// ------------------------------------------------------------ models

// A database file record: the file's path and whether it exists.
struct ZDB_FILE {
  FIO_PATH path;
  bool exists() const { return FIO_FILE_SYSTEM::exists(path); }
};

class ZDB_MODEL {
public:
  explicit ZDB_MODEL(std::string name) : m_name(std::move(name)) {}
  virtual ~ZDB_MODEL() = default;
  const std::string& get_name() const { return m_name; }
  // The type text of the model ("" while it has none).
  const std::string& get_type() const { return m_type; }
  void set_type(std::string type) { m_type = std::move(type); }
  const ZDB_PATH& get_path() const { return m_path; }
  void set_path(const ZDB_PATH& path) { m_path = path; }

private:
  std::string m_name;
  std::string m_type;
  ZDB_PATH m_path;
};

class ZDB_MODEL_HANDLER {
public:
  virtual ~ZDB_MODEL_HANDLER() = default;
  virtual const std::string& get_name() const = 0;
  virtual const std::string& get_type_name() const = 0;
  // A new empty model at a database path.
  virtual std::unique_ptr<ZDB_MODEL> create_model(const ZDB_PATH& path) = 0;
  // The model stored for `file`; null when there is none. A stored model
  // that cannot be read is null too, with the reason in `why`.
  virtual std::unique_ptr<ZDB_MODEL> load_model(const ZDB_PATH& path, const ZDB_FILE& file,
                                                std::string* why = nullptr) = 0;
  // Stores a model for `file`; false (the reason in `why`) when nothing was written.
  virtual bool save_model(const ZDB_MODEL* model, const ZDB_FILE& file, std::string* why = nullptr) = 0;
  // Backups of the model's file: none unless a handler says otherwise.
  virtual bool has_bak_support() const { return false; }
  virtual std::string get_bak_suffix() const { return {}; }
  // Takes over a file that exists already: no handler here does.
  virtual bool adopt_existing_file(const ZDB_FILE&) { return false; }
};

// ------------------------------------------------------------ service

class ZDB_SERVICE {
public:
  explicit ZDB_SERVICE(std::string root_folder) : m_root(std::move(root_folder)) {}
  ZDB_SERVICE(const ZDB_SERVICE&) = delete;
  ZDB_SERVICE& operator=(const ZDB_SERVICE&) = delete;

  // The database folder (zdb/<rev>).
  const std::string& get_root_folder() const { return m_root; }

  bool has_model_handler(std::string_view name) const { return find_model_handler(name) != nullptr; }
  ZDB_MODEL_HANDLER* find_model_handler(std::string_view name) const;
  // Registers a handler under its name; a name already registered keeps its
  // handler (false).
  bool register_model_handler(std::unique_ptr<ZDB_MODEL_HANDLER> handler);
  // The names of the registered handlers, sorted.
  std::vector<std::string> model_handler_names() const;

  // Makes an archive of `dirs` (each a folder inside `base`, with every
  // folder and file below it, and the folders between `base` and it) under
  // paths relative to `base`. `ok` says whether the archive was written;
  // the reason of a failure is in `why`. Nothing is left at `archive` on
  // failure (an archive that was there stays as it was).
  void create_archive(const std::string& archive, const std::string& base, const std::vector<FIO_PATH>& dirs,
                      bool* ok, std::string* why = nullptr) const;

private:
  std::string m_root;
  std::map<std::string, std::unique_ptr<ZDB_MODEL_HANDLER>, std::less<>> m_handlers;
};

// ------------------------------------------------------------ persistent-database files

// The segment extension of the persistent-database files and the file name
// of a segment of the archive at `base` ("<base>[.<segment>]<extension>").
std::string okt_segment_extension();
std::string okt_segment_file_name(const std::string& base, const std::string& segment);
// The name of the persistent-database model handlers, and the type text of
// their models: the extension of the root segment's file name.
std::string okt_model_handler_name();

// One segment of a persistent-database file: the root type's descriptor and
// the object's bytes. Its file is a serialised file of kind OKT_FILE_KIND:
//   OSEG  root type name, its length and CRC-32 (the type descriptor), the
//         name and number of the entry ("ptr", 247), whether an object is
//         stored, and the object's bytes
inline constexpr const char* OKT_FILE_KIND = "zorvant-okt-archive";
inline constexpr uint32_t OKT_FILE_SCHEMA = 1;

// Writes the segment of `base` holding `payload` for the type `type`
// (through a temporary name). False with the reason in `why`.
bool okt_write_segment(const std::string& base, const ZTL::CTTI::TYPE_INFO& type, const std::string& payload,
                       std::string* why);
// The bytes okt_write_segment writes.
std::string okt_segment_bytes(const ZTL::CTTI::TYPE_INFO& type, const std::string& payload);
// Reads the segment of `base`; its root type must be `type`. False with the
// reason in `why` (a missing file: `missing` set).
bool okt_read_segment(const std::string& base, const ZTL::CTTI::TYPE_INFO& type, std::string* payload,
                      std::string* why, bool* missing);

// ------------------------------------------------------------ snapshot information

// What a stored partition state says about the snapshot it was taken from.
class REO_MANAGER {
public:
  std::string revision;
  std::string snapshot;
  std::string partition;
  std::string device;
  uint64_t atoms = 0;
  bool operator==(const REO_MANAGER&) const = default;

  std::string to_bytes() const;
  // False with the reason in `why` when the bytes are no snapshot information.
  static bool from_bytes(std::string_view bytes, REO_MANAGER* out, std::string* why);
};

template <>
struct ZTL::CTTI::NAME<REO_MANAGER> {
  static constexpr const char* value = "REO_MANAGER";
};

// A model wrapping a T (null for an empty model).
template <class T>
class ZDB_OKT_MODEL : public ZDB_MODEL {
public:
  ZDB_OKT_MODEL(std::string name, std::unique_ptr<T> data) : ZDB_MODEL(std::move(name)), m_data(std::move(data)) {}
  T* get_data() const { return m_data.get(); }

private:
  std::unique_ptr<T> m_data;
};

// The handler of models of T kept in persistent-database files: T provides
// to_bytes() and from_bytes(); N tells handlers of one type apart.
template <class T, int N>
class ZDB_OKT_MODEL_HANDLER : public ZDB_MODEL_HANDLER {
public:
  ZDB_OKT_MODEL_HANDLER() : m_name(okt_model_handler_name()), m_type_name(m_name) {}
  const std::string& get_name() const override { return m_name; }
  const std::string& get_type_name() const override { return m_type_name; }

  // A model holding `data` at `path`, typed as this handler's models.
  std::unique_ptr<ZDB_MODEL> make_model(std::unique_ptr<T> data, const ZDB_PATH& path) const
  {
    auto model = std::make_unique<ZDB_OKT_MODEL<T>>(m_name, std::move(data));
    model->set_type(m_type_name);
    model->set_path(path);
    return model;
  }
  std::unique_ptr<ZDB_MODEL> create_model(const ZDB_PATH& path) override { return make_model(nullptr, path); }

  std::unique_ptr<ZDB_MODEL> load_model(const ZDB_PATH& path, const ZDB_FILE& file, std::string* why) override
  {
    if (!file.exists()) return nullptr;
    std::string payload, error;
    bool missing = false;
    if (!okt_read_segment(FIO_PATH(file.path.fullpath()).no_extension(), ZTL::CTTI::type_info<T>(), &payload, &error,
                          &missing)) {
      if (why && !missing) *why = error;
      return nullptr;
    }
    auto data = std::make_unique<T>();
    if (!T::from_bytes(payload, data.get(), &error)) {
      if (why) *why = error;
      return nullptr;
    }
    return make_model(std::move(data), path);
  }

  // Touches the database file first, so that it exists afterwards; an empty
  // model writes nothing (false).
  bool save_model(const ZDB_MODEL* model, const ZDB_FILE& file, std::string* why) override
  {
    const auto* typed = dynamic_cast<const ZDB_OKT_MODEL<T>*>(model);
    if (!typed || !typed->get_data()) {
      if (why) *why = "the model holds nothing to save";
      return false;
    }
    if (!FIO_FILE_SYSTEM::touch(file.path)) {
      if (why) *why = "cannot create '" + file.path.str() + "'";
      return false;
    }
    std::string error;
    if (!okt_write_segment(FIO_PATH(file.path.fullpath()).no_extension(), ZTL::CTTI::type_info<T>(),
                           typed->get_data()->to_bytes(), &error)) {
      if (why) *why = error;
      return false;
    }
    return true;
  }

private:
  std::string m_name;
  std::string m_type_name;
};
