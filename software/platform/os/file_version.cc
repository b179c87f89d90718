/*
 * Reads the version note of an ELF program file. GetFileVersionInfo maps the path to a host path
 * and opens it through libelf. FindNote then walks every note section for a note of kNoteType
 * owned by kNoteOwner, and ParseNote accepts it only when its JSON text names kNoteKind and
 * carries dotted versions. The first note that parses wins, and the caller's record is written
 * only then.
 */
#include "platform/os/file_version.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "platform/base/json.h"
#include "platform/base/values.h"
#include "platform/os/path.h"

namespace os {
namespace {

// The note the linker writes for --package-metadata.
constexpr char kNoteOwner[] = "FDO";
constexpr uint32_t kNoteType = 0xcafe1a7e;  // FDO_PACKAGING_METADATA
constexpr char kNoteKind[] = "torvane";
// Upper bound on a note's text: ParseNote rejects larger or empty descriptions before parsing any
// JSON.
constexpr size_t kMaxNoteText = 4096;

bool IsDottedVersion(const std::string& text) {
  if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' ? text[i - 1] == '.' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// The fields of one note's JSON text, when it is ours.
bool ParseNote(const char* desc, size_t size, FileVersionInfo* info) {
  if (size == 0 || size > kMaxNoteText) return false;
  // The text ends at the first NUL within the description, or after all size bytes when there is
  // none.
  std::string text(desc, strnlen(desc, size));
  std::unique_ptr<base::Value> value(base::JSONReader::Read(text));
  if (!value || value->GetType() != base::Value::TYPE_DICTIONARY) return false;
  auto* dict = static_cast<base::DictionaryValue*>(value.get());
  std::string kind, name, version, file_version;
  if (!dict->GetString("type", &kind) || kind != kNoteKind) return false;
  if (!dict->GetString("version", &version) || !IsDottedVersion(version)) return false;
  // A note without fileVersion takes the product version, so a note with "version": "2.1" and no
  // fileVersion yields file_version "2.1".
  if (!dict->GetString("fileVersion", &file_version)) file_version = version;
  if (!IsDottedVersion(file_version)) return false;
  // The name is optional; when it is absent, the result's name is empty.
  dict->GetString("name", &name);
  info->name = name;
  info->product_version = version;
  info->file_version = file_version;
  return true;
}

bool FindNote(Elf* elf, FileVersionInfo* info) {
  size_t count = 0;
  // A failing section-header count ends the search before any section is read.
  if (elf_getshdrnum(elf, &count) != 0) return false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_NOTE) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || !data->d_buf) continue;
    GElf_Nhdr note;
    size_t offset = 0, name_at = 0, desc_at = 0;
    while ((offset = gelf_getnote(data, offset, &note, &name_at, &desc_at)) > 0) {
      const char* base = static_cast<const char*>(data->d_buf);
      // The owner's size in the note counts its terminating NUL, so the comparison uses sizeof
      // kNoteOwner and matches the name together with its NUL.
      if (note.n_type != kNoteType || note.n_namesz != sizeof kNoteOwner ||
          memcmp(base + name_at, kNoteOwner, sizeof kNoteOwner) != 0)
        continue;
      // A matching note whose text is not ours does not stop the search; later notes and sections
      // are still tried.
      if (ParseNote(base + desc_at, note.n_descsz, info)) return true;
    }
  }
  return false;
}

}  // namespace

bool GetFileVersionInfo(std::string_view path, FileVersionInfo* info) {
  if (!info) return false;
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  // libelf needs its version set before elf_begin; EV_NONE means the library cannot work with this
  // version.
  if (elf_version(EV_CURRENT) == EV_NONE) return false;
  int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read with pread, never mapped: a file cut short gives an error, not a fault.
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  bool found = false;
  if (elf && elf_kind(elf) == ELF_K_ELF) {
    FileVersionInfo read;
    found = FindNote(elf, &read);
    // The note is read into a local record first, so a failed search leaves *info untouched.
    if (found) *info = read;
  }
  if (elf) elf_end(elf);
  close(fd);
  return found;
}

}  // namespace os
