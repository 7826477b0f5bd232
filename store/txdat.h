// The tavrix driver's settings record: its 136-byte layout, its CRC-32 seal,
// and reading, writing and factory reset of the settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavrix_files.h"

// Every multi-byte field holds its value little-endian, as in the file, whatever
// the host's byte order: read and set them through load_le16/store_le16 and
// load_le32/store_le32.
struct __attribute__((packed)) CalPoint {
  uint16_t x;
  uint16_t y;
};

struct __attribute__((packed)) SettingsRecord {
  uint8_t point_mode;
  uint8_t aux_code;
  uint8_t setting_bytes[10];
  CalPoint points[25];
  uint16_t setting_words[10];
  uint32_t crc;
};

static_assert(sizeof(CalPoint) == 4, "CalPoint is two 16-bit raw coordinates");
static_assert(sizeof(SettingsRecord) == 136, "the driver reads exactly 136 bytes");
static_assert(offsetof(SettingsRecord, point_mode) == 0, "record layout");
static_assert(offsetof(SettingsRecord, aux_code) == 1, "record layout");
static_assert(offsetof(SettingsRecord, setting_bytes) == 2, "record layout");
static_assert(offsetof(SettingsRecord, points) == 12, "record layout");
static_assert(offsetof(SettingsRecord, setting_words) == 112, "record layout");
static_assert(offsetof(SettingsRecord, crc) == 132, "record layout");

inline constexpr size_t kRecordSize = sizeof(SettingsRecord);
inline constexpr size_t kSealedBytes = offsetof(SettingsRecord, crc);

constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

constexpr uint16_t store_le16(uint16_t value) {
  return kHostIsLittleEndian ? value : static_cast<uint16_t>((value >> 8) | (value << 8));
}
constexpr uint16_t load_le16(uint16_t stored) { return store_le16(stored); }
constexpr uint32_t store_le32(uint32_t value) {
  return kHostIsLittleEndian ? value : __builtin_bswap32(value);
}
constexpr uint32_t load_le32(uint32_t stored) { return store_le32(stored); }

// CRC-32 (the one of gzip and PNG) of any bytes.
uint32_t crc32_of(const uint8_t* bytes, size_t size);

// CRC-32 of the first 132 bytes of a record: the seal its crc field should hold.
uint32_t record_crc(const SettingsRecord& record);

// Stores the record's seal in its crc field.
void seal(SettingsRecord& record);

// Whether the record's crc field holds the seal of its first 132 bytes.
bool seal_matches(const SettingsRecord& record);

// A settings path walked once (follow_trusted_links), so that the read of the
// old record and the write of the new one meet the same file even if a link
// is swapped between them: the final directory, held open, and the name in it.
struct SettingsFile {
  std::string path;               // as the caller named it, for messages
  mutable int directory_fd = -1;  // O_PATH; -1 when the path cannot be used
  mutable std::string name;       // set once the walk reached a file name
  mutable std::string why;        // why the path cannot be used
  mutable int error = 0;          // the errno behind `why`; 0 for a link not followed
  mutable bool refused_link = false;
  mutable bool walked = false;

  // The writer creates the driver directory before it writes, so a path
  // whose directory was missing is walked again then.
  void open_directory() const;

  explicit SettingsFile(const char* settings_path);
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;
  bool usable() const { return directory_fd >= 0; }
};

enum class Load { kWhole, kShort, kUnreadable };

// What load_settings found. `kind` says what the file was; a file that was
// there but is no regular file reads as nothing (size 0) and is kUnreadable.
struct SettingsRead {
  Load load = Load::kUnreadable;
  tavrix::FileKind kind = tavrix::FileKind::kUnreadable;
  size_t size = 0;       // the bytes that arrived
  size_t file_size = 0;  // the file's own size: more than 136 is no whole record either
  std::string why;       // kUnreadable: the reason
  int error = 0;    // kUnreadable: the errno of the failed walk, open or read
  bool opened() const { return kind == tavrix::FileKind::kRegular; }
};

// The one reader of the settings file: loads up to 136 bytes into the record,
// and bytes that do not arrive keep what the record held. Prints nothing.
SettingsRead load_settings(const SettingsFile& file, SettingsRecord& record);

// Beside the settings file, in the directory its walk ended in, the bytes it
// held before its last change ("tavrix.dat.previous"), for txdat undo.
inline constexpr char kPreviousSuffix[] = ".previous";
std::string previous_path(const std::string& settings_path);

// Temporaries are named like this while they are linked into the directory
// the settings file is in, whatever its name; one left by a killed run is
// removed by the next store.
inline constexpr char kTemporaryPrefix[] = ".tavrix.dat.";
inline constexpr size_t kTemporarySuffix = 6;
bool is_temporary_name(const std::string& name);

// What became of the record a write replaced: kept beside it, or there was no
// file before (an older copy then stays), or why it could not be kept.
struct KeptPrevious {
  bool kept = false;
  bool none = false;
  std::string path;  // previous_path of the settings path, for messages
  std::string why;
};

// What a write of the settings file came to. SettingChange is raised only
// once the record is stored; the program tells the person when it stayed down,
// and when the previous record could not be kept.
struct SettingsWrite {
  bool stored = false;
  KeptPrevious previous;              // tried before the file is replaced
  tavrix::RaisedFlag setting_change;  // tried only when stored
  // Stored, but the directory could not be synced after the rename, so the
  // record may not survive a power cut: what failed, else "".
  std::string sync_failure;
};

// Writes the record to a temporary and syncs it, then keeps what the settings
// file holds (up to 136 bytes) beside it under the same rules and just as
// atomically, then renames the record into place (written whole, or not at
// all) and raises SettingChange. A write that fails changes neither file.
SettingsWrite write_tavrix_dat(const SettingsRecord& record, const SettingsFile& file);

// What txdat undo came to: `found` once the previous record was read (a
// regular file with one name, root's, this user's or the settings file
// owner's; else `why`), then the write that put it back, which keeps the
// record it replaced as the new previous one.
struct SettingsUndo {
  bool found = false;
  size_t size = 0;  // the bytes put back
  std::string previous_path;
  std::string why;
  SettingsWrite write;
};
SettingsUndo undo_tavrix_dat(const SettingsFile& file);
SettingsWrite write_tavrix_dat(const SettingsRecord& record, const char* path);

// The factory-default record, sealed.
SettingsRecord factory_default_record();

// Writes the factory-default record to the default settings file.
SettingsWrite reset_tavrix_dat();
