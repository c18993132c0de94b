// The program's resources (resources/tapsmith.rc) as the system reads them from an executable
// that carries them: win32_test_helper.exe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace tapsmith::win32 {
namespace {

// The program's executable opened for its resources only.
class ResourceFile {
 public:
  // Mapping as a data file and image resource loads the helper for its resources without running
  // any of its code; module_ stays null when loading fails, which the tests check through
  // module().
  ResourceFile()
      : module_(LoadLibraryExW(test::helper_program().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  // Copies are not allowed because each copy would free the same module handle.
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;
  ~ResourceFile() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module() const { return module_; }

  // The bytes of a resource; none when it is missing.
  std::optional<std::string_view> bytes(const wchar_t* type, const wchar_t* name) const {
    // FindResourceW takes the name before the type, the reverse of this method's order. The
    // returned view points into the mapped module, so it is valid only while this ResourceFile
    // lives.
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// memcpy reads at any offset, aligned or not. The caller must make sure offset + sizeof(T) lies
// within bytes.
template <class T>
T read_at(std::string_view bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// One image of an icon group as the group's directory lists it.
struct GroupEntry {
  int width;  // 0 stands for 256
  int height;
  int bit_count;
  // The size in bytes of the image's RT_ICON resource; id is that resource's id.
  std::uint32_t bytes;
  std::uint16_t id;
};

// The group's directory: a 6-byte header (reserved 0, type 1, count), then 14 bytes per image.
std::vector<GroupEntry> group_entries(std::string_view group) {
  std::vector<GroupEntry> entries;
  // A group shorter than its header, or with a type other than 1, yields no entries.
  if (group.size() < 6 || read_at<std::uint16_t>(group, 2) != 1) return entries;
  const std::size_t count = read_at<std::uint16_t>(group, 4);
  // The loop stops at the last whole 14-byte record, so a count larger than the data does not read
  // past it.
  for (std::size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
    // In each record the width is at +0, the height at +1, the bit count at +6, the byte size at
    // +8 and the icon id at +12. For example, the third record starts at 6 + 14 * 2 = 34.
    const std::size_t at = 6 + 14 * i;
    entries.push_back({static_cast<unsigned char>(group[at]),
                       static_cast<unsigned char>(group[at + 1]),
                       read_at<std::uint16_t>(group, at + 6), read_at<std::uint32_t>(group, at + 8),
                       read_at<std::uint16_t>(group, at + 12)});
  }
  return entries;
}

TEST(Win32Resources, IconGroupHoldsTheSixPngImagesInOrder) {
  const ResourceFile file;
  ASSERT_NE(file.module(), nullptr);
  const std::optional<std::string_view> group = file.bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_TRUE(group.has_value()) << "no icon group 32512";
  const std::vector<GroupEntry> entries = group_entries(*group);
  std::vector<int> sizes;
  for (const GroupEntry& entry : entries)
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
  // The order is compared too, with 32 first; a width byte of 0 is read as 256.
  EXPECT_EQ(sizes, (std::vector<int>{32, 16, 24, 48, 64, 256}));

  for (const GroupEntry& entry : entries) {
    const int size = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(size);
    EXPECT_EQ(entry.height, entry.width);
    EXPECT_EQ(entry.bit_count, 32);
    const std::optional<std::string_view> image = file.bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_TRUE(image.has_value());
    // The byte count in the directory must equal the real size of the resource.
    EXPECT_EQ(image->size(), entry.bytes);
    // A PNG file whose header (IHDR, big-endian) gives the size and 8-bit RGBA.
    ASSERT_GE(image->size(), 26u);
    EXPECT_EQ(image->substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // PNG stores integers most significant byte first, so each dimension is built from four bytes.
    const auto big_endian = [&](std::size_t at) {
      return (std::uint32_t{static_cast<unsigned char>((*image)[at])} << 24) |
             (std::uint32_t{static_cast<unsigned char>((*image)[at + 1])} << 16) |
             (std::uint32_t{static_cast<unsigned char>((*image)[at + 2])} << 8) |
             static_cast<unsigned char>((*image)[at + 3]);
    };
    EXPECT_EQ(image->substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(big_endian(20), static_cast<std::uint32_t>(size));
    EXPECT_EQ((*image)[24], 8);  // bit depth
    EXPECT_EQ((*image)[25], 6);  // colour type RGBA
  }
}

// Asks for the default icon size; the width of the colour bitmap shows which size the system
// produced.
TEST(Win32Resources, TheSystemLoadsTheIconAtItsStandardSize) {
  const ResourceFile file;
  HICON icon =
      static_cast<HICON>(LoadImageW(file.module(), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  // GetIconInfo creates both bitmaps for the caller, so they are deleted before the icon is
  // destroyed.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

// The version block as GetFileVersionInfoW gives it.
class VersionBlock {
 public:
  VersionBlock() {
    const std::wstring file = test::helper_program().wstring();
    DWORD handle = 0;
    // The size is 0 when the file has no version block, which leaves data_ empty; a failed read
    // clears it too, so loaded() covers both cases. handle is not used afterwards.
    data_.resize(GetFileVersionInfoSizeW(file.c_str(), &handle));
    if (data_.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(data_.size()), data_.data())) {
      data_.clear();
    }
  }
  bool loaded() const { return !data_.empty(); }

  std::optional<std::string_view> value(const std::wstring& path) const {
    void* value = nullptr;
    UINT length = 0;
    // The view points into data_ and lives only as long as this block; the path "\\" gives the
    // VS_FIXEDFILEINFO root value.
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, &length)) return std::nullopt;
    return std::string_view(static_cast<const char*>(value), length);
  }

  std::optional<std::string> text(const std::wstring& key) const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), (L"\\StringFileInfo\\000004b0\\" + key).c_str(), &value,
                        &length)) {
      return std::nullopt;
    }
    // For string values the length counts UTF-16 characters and can include the terminating NUL,
    // which is trimmed before narrowing.
    std::wstring_view text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0')
      text.remove_suffix(1);
    return narrow(text);
  }

  // The keys of the string table "000004b0", in their order, read from the block's tree:
  // each node is wLength, wValueLength, wType, a NUL-terminated UTF-16 key, padding to 4 bytes,
  // its value, padding, its children.
  std::vector<std::string> string_keys() const {
    std::vector<std::string> keys;
    const std::string_view block(data_.data(), data_.size());
    // The root's first WORD is the block's total length, which keeps the walk from reading any
    // bytes that follow it in the buffer.
    walk(block.substr(0, read_at<std::uint16_t>(block, 0)), 0, {}, keys);
    return keys;
  }

 private:
  // Depth 0 is the root, so a string sits at depth 3 below StringFileInfo and its table. path is
  // copied into each call, so sibling nodes never see each other's keys.
  static void walk(std::string_view node, int depth, std::vector<std::wstring> path,
                   std::vector<std::string>& keys) {
    const std::uint16_t value_length = read_at<std::uint16_t>(node, 2);
    const std::uint16_t type = read_at<std::uint16_t>(node, 4);
    std::size_t at = 6;
    std::wstring key;
    while (at + 2 <= node.size() && read_at<wchar_t>(node, at) != L'\0') {
      key += read_at<wchar_t>(node, at);
      at += 2;
    }
    // Steps over the key's 2-byte NUL and rounds up to a multiple of 4; a key ending at 20 gives
    // (20 + 2 + 3) & ~3 = 24.
    at = (at + 2 + 3) & ~std::size_t{3};
    at += type == 1 ? value_length * 2 : value_length;  // text values count in characters
    at = (at + 3) & ~std::size_t{3};
    path.push_back(key);
    // Only direct children of the 000004b0 table are recorded, in file order, so an extra, missing
    // or reordered key changes the list.
    if (depth == 3 && path[1] == L"StringFileInfo" && path[2] == L"000004b0") {
      keys.push_back(narrow(key));
    }
    while (at + 6 <= node.size()) {
      const std::uint16_t length = read_at<std::uint16_t>(node, at);
      // Without this stop, a zero length would leave at unchanged on an aligned offset and repeat
      // the same child forever.
      if (length == 0) break;
      walk(node.substr(at, length), depth + 1, path, keys);
      at = (at + length + 3) & ~std::size_t{3};
    }
  }

  std::vector<char> data_;
};

TEST(Win32Resources, VersionBlockHasExactlyTheProgramsValues) {
  const VersionBlock block;
  ASSERT_TRUE(block.loaded());
  const std::optional<std::string_view> fixed = block.value(L"\\");
  ASSERT_TRUE(fixed.has_value());
  // The size must be exactly that of the struct so that the read below is whole.
  ASSERT_EQ(fixed->size(), sizeof(VS_FIXEDFILEINFO));
  const auto info = read_at<VS_FIXEDFILEINFO>(*fixed, 0);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS, (0u << 16) | 1u);
  EXPECT_EQ(info.dwFileVersionLS, (18u << 16) | 0u);
  EXPECT_EQ(info.dwProductVersionMS, (0u << 16) | 1u);
  EXPECT_EQ(info.dwProductVersionLS, (18u << 16) | 0u);
  EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
  // With no flag set, the build is marked neither as debug nor in any other way the mask covers.
  EXPECT_EQ(info.dwFileFlags, 0u);
  EXPECT_EQ(info.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(info.dwFileSubtype, 0u);

  // These are two little-endian WORDs, language then code page; read as hex they spell the table
  // name 000004b0 that text() looks in.
  EXPECT_EQ(block.value(L"\\VarFileInfo\\Translation"), std::string_view("\x00\x00\xB0\x04", 4));

  EXPECT_EQ(block.string_keys(),
            (std::vector<std::string>{"CompanyName", "FileDescription", "FileVersion",
                                      "ProductName", "ProductVersion"}));
  EXPECT_EQ(block.text(L"CompanyName"), "Larkmere");
  EXPECT_EQ(block.text(L"FileDescription"), "Larkmere Tapsmith");
  EXPECT_EQ(block.text(L"FileVersion"), "0.1.18");
  EXPECT_EQ(block.text(L"ProductName"), "Larkmere Tapsmith");
  EXPECT_EQ(block.text(L"ProductVersion"), "0.1.18");
}

TEST(Win32Resources, VersionBlockFollowsTheProjectsVersion) {
  // The block is written out in tapsmith.rc; this catches a version bump that forgot it.
  EXPECT_EQ(VersionBlock{}.text(L"ProductVersion"), TAPSMITH_VERSION);
}

// The manifest is checked as plain text. Each required attribute must appear somewhere, and the
// elevation and DPI settings must not appear at all.
TEST(Win32Resources, ManifestDeclaresOnlyTheCommonControls6Dependency) {
  const ResourceFile file;
  const std::optional<std::string_view> manifest =
      file.bytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_TRUE(manifest.has_value());
  const std::string text(*manifest);
  for (const char* part : {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")",
                           R"(version="6.0.0.0")", R"(processorArchitecture="*")",
                           R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  // One dependency, one assembly identity.
  EXPECT_EQ(text.find("<dependentAssembly>"), text.rfind("<dependentAssembly>"));
}

}  // namespace
}  // namespace tapsmith::win32
