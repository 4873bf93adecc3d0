// Database paths: seven text components and their joined length.
//
//   0..3  location of a partition (vendor, library, name, version: its ZDB_VLNV)
//   4     snapshot name ("final", ...), or "scratch" / "eco"
//   5     iteration ("1", "2", ...)
//   6     model folder ("routing" for the routing model), usually empty
//
// The text form joins all seven with "/", empty ones included: a new path is
// "//////". The joined length is kept up to date by every setter and always
// equals 6 plus the sum of the component lengths.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "msg/msg.h"

struct ZDB_VLNV {
  std::string vendor;
  std::string library;
  std::string name;
  std::string version;

  // "v/l/n/ver"
  std::string to_string() const { return vendor + "/" + library + "/" + name + "/" + version; }
  bool operator==(const ZDB_VLNV&) const = default;
};

// The location of the root partition.
inline ZDB_VLNV zdb_root_vlnv() { return {"_null", "_null", "_zdb_root", "1.0"}; }
// The location of another partition of the design.
inline ZDB_VLNV zdb_partition_vlnv(std::string_view name) { return {"_null", "_null", std::string(name), "1.0"}; }

class ZDB_PATH {
public:
  static constexpr int COMPONENTS = 7;

  ZDB_PATH() = default;

  // Clears components 4, 5 and 6, then sets 0..3 from the location.
  void set_root(const ZDB_VLNV& location)
  {
    for (int i = 4; i < COMPONENTS; ++i) set_component(i, {});
    set_location(location);
  }
  // Sets 0..3 from the location; the other components stay.
  void set_location(const ZDB_VLNV& location)
  {
    set_component(0, location.vendor);
    set_component(1, location.library);
    set_component(2, location.name);
    set_component(3, location.version);
  }
  // The snapshot name, or "scratch" / "eco".
  void set_component_4(std::string_view text) { set_component(4, text); }
  void set_iteration(int iter)
  {
    MSG_ASSERT(iter >= 0, "zhd");
    set_component(5, std::to_string(iter));
  }
  // Any component; `i` outside 0..6 is an internal error.
  void set_component(int i, std::string_view text)
  {
    MSG_ASSERT(i >= 0 && i < COMPONENTS, "zhd");
    std::string& c = m_components[size_t(i)];
    m_length = m_length - c.size() + text.size();
    c.assign(text);
  }

  const std::string& get_component(int i) const
  {
    MSG_ASSERT(i >= 0 && i < COMPONENTS, "zhd");
    return m_components[size_t(i)];
  }
  ZDB_VLNV get_location() const { return {m_components[0], m_components[1], m_components[2], m_components[3]}; }
  uint64_t get_joined_length() const { return m_length; }
  // All components empty.
  bool is_empty() const { return m_length == COMPONENTS - 1; }

  // Components joined by "/", empty ones included.
  std::string to_string() const
  {
    std::string out;
    out.reserve(size_t(m_length));
    for (int i = 0; i < COMPONENTS; ++i) {
      if (i) out += '/';
      out += m_components[size_t(i)];
    }
    return out;
  }

  bool operator==(const ZDB_PATH&) const = default;

private:
  std::array<std::string, COMPONENTS> m_components;
  uint64_t m_length = COMPONENTS - 1;
};

// A numeric component: non-empty, all digits, and a single digit or not
// starting with "0" ("0", "7", "123"; not "007", "", "routing").
inline bool is_numeric_path_component(std::string_view text)
{
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return text.size() == 1 || text[0] != '0';
}

// ------------------------------------------------------------ names as folders
//
// Every name that becomes a folder or file of the design database (a
// partition's name and location, a state's path, a revision, a database) is
// checked by these before anything is written or removed under it, so that
// nothing lands outside the database folder or the path the user named.

// Why `text` cannot be one folder name of a path built from names; "" when
// it can. Refused: the empty text, "." and "..", a separator ('/' or '\')
// and control characters.
std::string zdb_folder_name_problem(std::string_view text);
// Why a location cannot name the folders of a partition ("" when it can):
// each of its four components must be a folder name.
std::string zdb_location_problem(const ZDB_VLNV& location);
// Why a database path cannot name a folder ("" when it can): its location
// must, and so must each other component that is not empty.
std::string zdb_path_problem(const ZDB_PATH& path);
