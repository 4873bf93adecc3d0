/*
 * Joins and splits paths as plain text at '/'; only fullpath consults the file system library, to
 * make a path absolute.
 */
#include <filesystem>

#include "fio/fio.h"

namespace fs = std::filesystem;

// An absolute name replaces the folder: "a" with "b" gives "a/b", but "a" with "/b" gives "/b".
FIO_PATH::FIO_PATH(const FIO_PATH& dir, std::string_view name)
{
  if (dir.empty() || (!name.empty() && name.front() == '/'))
    m_text = std::string(name);
  else if (name.empty())
    m_text = dir.m_text;
  else if (dir.m_text.back() == '/')
    m_text = dir.m_text + std::string(name);
  else
    m_text = dir.m_text + "/" + std::string(name);
}

std::string FIO_PATH::fullpath() const
{
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(m_text.empty() ? "." : m_text), ec);
  if (ec) p = fs::path(m_text);
  // Works on the text alone, so ".." is folded without resolving links. It can leave a trailing
  // slash, which is stripped below except for the root.
  p = p.lexically_normal();
  std::string out = p.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string FIO_PATH::extension() const
{
  std::string name = filename();
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".rc" gives "", "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

std::string FIO_PATH::no_extension() const
{
  std::string ext = extension();
  return m_text.substr(0, m_text.size() - ext.size());
}

std::string FIO_PATH::filename() const
{
  auto slash = m_text.rfind('/');
  return slash == std::string::npos ? m_text : m_text.substr(slash + 1);
}

FIO_PATH FIO_PATH::parent() const
{
  auto slash = m_text.rfind('/');
  if (slash == std::string::npos) return FIO_PATH();
  if (slash == 0) return FIO_PATH("/");
  return FIO_PATH(m_text.substr(0, slash));
}

FIO_PATH& FIO_PATH::cd(std::string_view sub)
{
  *this = FIO_PATH(*this, sub);
  return *this;
}
