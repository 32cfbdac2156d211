/*
 * Gives files and folders a category from their names and adds up bytes per category to find the
 * one that dominates a folder. Names are trimmed, folded to lower case and looked up in two hash
 * tables built at compile time; a folder rule beats an extension, and an extension beats the
 * context inherited from above. On Linux, folder_rule first asks whether the folder's position in
 * the tree makes it a system place. dominant_category_for_node settles the context and calls
 * category_weights_for_node, which answers from the cache, from the tree's sums, or by a walk that
 * fills the cache. Cache entries are keyed by node id alone, so one cache must see the same tree,
 * platform and context for a given id throughout its life.
 */
#include "fl_ipc/categories.hpp"

#include <algorithm>

#include "fl_base/ascii.hpp"
#include "fl_core/numeric.hpp"
#include "fl_ipc/tree_sums.hpp"
#include "fl_safety/guard.hpp"

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using C = TreemapCategoryDto;

// One table entry. The name has to be stored in lower case because a lookup folds only the
// searched key: an entry with a capital letter would never match.
struct NameRule {
  std::string_view name;  // lower case
  C category;
};

// Folder names with a rule: system, developer and user folders.
constexpr std::array<NameRule, 63> FOLDER_RULES{{
    {"windows", C::System},
    {"system32", C::System},
    {"system", C::System},
    {"library", C::System},
    {"applications", C::System},
    {"program files", C::System},
    {"program files (x86)", C::System},
    {"appdata", C::System},
    {"programdata", C::System},
    {"cache", C::System},
    {"caches", C::System},
    {".trash", C::System},
    {".trashes", C::System},
    {"$recycle.bin", C::System},
    {"private", C::System},
    {"containers", C::System},
    {"group containers", C::System},
    {"mobile backups", C::System},
    {"logs", C::System},
    {"diagnosticreports", C::System},
    {"frameworks", C::System},
    {"extensions", C::System},
    {"plugins", C::System},
    {"coreservices", C::System},
    {"contents", C::System},

    {".cache", C::Dev},
    {".cargo", C::Dev},
    {".git", C::Dev},
    {".gradle", C::Dev},
    {".homebrew", C::Dev},
    {".m2", C::Dev},
    {".npm", C::Dev},
    {".pnpm-store", C::Dev},
    {".rustup", C::Dev},
    {".venv", C::Dev},
    {"anaconda3", C::Dev},
    {"build", C::Dev},
    {"caskroom", C::Dev},
    {"cellar", C::Dev},
    {"deriveddata", C::Dev},
    {"developer", C::Dev},
    {"dist", C::Dev},
    {"homebrew", C::Dev},
    {"huggingface", C::Dev},
    {"miniconda3", C::Dev},
    {"node_modules", C::Dev},
    {"ollama", C::Dev},
    {"opt", C::Dev},
    {"packages", C::Dev},
    {"src", C::Dev},
    {"target", C::Dev},
    {"vendor", C::Dev},
    {"venv", C::Dev},

    {"docs", C::Documents},
    {"documents", C::Documents},
    {"desktop", C::Documents},
    {"downloads", C::Documents},
    {"music", C::Video},
    {"movies", C::Video},
    {"videos", C::Video},
    {"images", C::Images},
    {"photos", C::Images},
    {"pictures", C::Images},
}};

// Extensions are listed without the dot and hold only what follows the last dot of a name, so
// "backup.tar.gz" is found through "gz" and an entry such as "tar.gz" could never match.
constexpr std::array<NameRule, 124> EXTENSIONS{{
    {"mp4", C::Video},
    {"mov", C::Video},
    {"m4v", C::Video},
    {"mkv", C::Video},
    {"avi", C::Video},
    {"webm", C::Video},
    {"wmv", C::Video},
    {"flv", C::Video},
    {"m2ts", C::Video},
    {"mts", C::Video},
    {"vob", C::Video},
    {"mp3", C::Video},
    {"flac", C::Video},
    {"wav", C::Video},
    {"m4a", C::Video},
    {"aac", C::Video},
    {"ogg", C::Video},
    {"aiff", C::Video},

    {"jpg", C::Images},
    {"jpeg", C::Images},
    {"png", C::Images},
    {"gif", C::Images},
    {"webp", C::Images},
    {"heic", C::Images},
    {"tif", C::Images},
    {"tiff", C::Images},
    {"svg", C::Images},
    {"bmp", C::Images},
    {"ico", C::Images},
    {"avif", C::Images},
    {"psd", C::Images},
    {"cr2", C::Images},
    {"nef", C::Images},
    {"arw", C::Images},
    {"dng", C::Images},
    {"orf", C::Images},
    {"rw2", C::Images},

    {"rs", C::Dev},
    {"js", C::Dev},
    {"jsx", C::Dev},
    {"ts", C::Dev},
    {"tsx", C::Dev},
    {"py", C::Dev},
    {"go", C::Dev},
    {"java", C::Dev},
    {"kt", C::Dev},
    {"swift", C::Dev},
    {"c", C::Dev},
    {"cc", C::Dev},
    {"cpp", C::Dev},
    {"h", C::Dev},
    {"hpp", C::Dev},
    {"cs", C::Dev},
    {"php", C::Dev},
    {"rb", C::Dev},
    {"sh", C::Dev},
    {"sql", C::Dev},
    {"json", C::Dev},
    {"toml", C::Dev},
    {"yaml", C::Dev},
    {"yml", C::Dev},
    {"lock", C::Dev},
    {"safetensors", C::Dev},
    {"gguf", C::Dev},
    {"ckpt", C::Dev},
    {"onnx", C::Dev},
    {"mlmodel", C::Dev},
    {"pt", C::Dev},
    {"pth", C::Dev},
    {"whl", C::Dev},
    {"jar", C::Dev},
    {"wasm", C::Dev},
    {"dylib", C::Dev},
    {"so", C::Dev},
    {"pyc", C::Dev},

    {"pdf", C::Documents},
    {"doc", C::Documents},
    {"docx", C::Documents},
    {"txt", C::Documents},
    {"md", C::Documents},
    {"rtf", C::Documents},
    {"csv", C::Documents},
    {"xls", C::Documents},
    {"xlsx", C::Documents},
    {"ppt", C::Documents},
    {"pptx", C::Documents},
    {"pages", C::Documents},
    {"numbers", C::Documents},
    {"key", C::Documents},
    {"epub", C::Documents},
    {"html", C::Documents},
    {"htm", C::Documents},
    {"eml", C::Documents},

    {"zip", C::Archives},
    {"tar", C::Archives},
    {"gz", C::Archives},
    {"bz2", C::Archives},
    {"xz", C::Archives},
    {"7z", C::Archives},
    {"rar", C::Archives},
    {"dmg", C::Archives},
    {"iso", C::Archives},
    {"pkg", C::Archives},
    {"msi", C::Archives},
    {"ipsw", C::Archives},
    {"xip", C::Archives},
    {"tgz", C::Archives},
    {"tbz2", C::Archives},
    {"txz", C::Archives},
    {"zst", C::Archives},
    {"lz4", C::Archives},
    {"deb", C::Archives},
    {"rpm", C::Archives},
    {"cab", C::Archives},
    {"appimage", C::Archives},
    {"img", C::Archives},
    {"qcow2", C::Archives},
    {"vmdk", C::Archives},
    {"vdi", C::Archives},
    {"vhd", C::Archives},
    {"vhdx", C::Archives},
    {"ova", C::Archives},
    {"wim", C::Archives},
    {"raw", C::Archives},
}};

constexpr std::string_view TRASH_NAMES[] = {"$recycle.bin", ".trashes", ".trash"};

template <std::size_t N>
constexpr std::size_t longest(const std::array<NameRule, N>& rules) {
  std::size_t n = 0;
  for (const NameRule& r : rules) n = std::max(n, r.name.size());
  return n;
}

// Compares every pair while compiling. In the hash table the earlier of two equal names is met
// first, so a second entry would be unreachable and its category silently ignored.
template <std::size_t N>
constexpr bool all_distinct(const std::array<NameRule, N>& rules) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rules[i].name == rules[j].name) return false;
    }
  }
  return true;
}
static_assert(all_distinct(FOLDER_RULES), "a folder name is listed twice");
static_assert(all_distinct(EXTENSIONS), "an extension is listed twice");

// Longest name or extension in any table; anything longer cannot match and is not folded.
constexpr std::size_t FOLD_BUFFER = std::max(longest(FOLDER_RULES), longest(EXTENSIONS));

// The vertical tab is not in this set, unlike in std::isspace, so a name that ends in one keeps
// it.
constexpr bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::uint32_t FNV_OFFSET = 2166136261u;
constexpr std::uint32_t FNV_PRIME = 16777619u;

// 32-bit FNV-1a; the multiplication wraps by design. The cast to an unsigned byte keeps a negative
// char from being sign-extended into the upper bits. NameTable::find repeats the same step inline,
// so a change here must be made there too or lookups will miss.
constexpr std::uint32_t name_hash(std::string_view lower) noexcept {
  std::uint32_t h = FNV_OFFSET;
  for (const char c : lower) h = (h ^ static_cast<std::uint8_t>(c)) * FNV_PRIME;
  return h;
}

// A name table as an open-addressing hash set built at compile time, so a lookup is one pass over
// the name (folding and hashing together) and usually one comparison. Every category test of a
// subtree walk goes through here, once per node.
template <std::size_t N, std::size_t SLOTS>
class NameTable {
  // Below 255 rules, index + 1 fits in one byte. A power of two lets `& (SLOTS - 1)` stand for the
  // modulo. With at least half the slots free, each probe is sure to reach a free slot and stop.
  static_assert(N < 255 && (SLOTS & (SLOTS - 1)) == 0 && SLOTS >= 2 * N);

 public:
  constexpr explicit NameTable(const std::array<NameRule, N>& rules) : rules_(rules), slots_{} {
    for (std::size_t i = 0; i < N; ++i) {
      // Linear probing: a rule whose home slot is taken moves to the next free one, wrapping from
      // the last slot to slot 0. find follows the same path.
      std::size_t s = name_hash(rules[i].name) & (SLOTS - 1);
      while (slots_[s] != 0) s = (s + 1) & (SLOTS - 1);
      // Stored as index + 1 because 0 marks a free slot; otherwise rule 0 would look like an empty
      // place.
      slots_[s] = static_cast<std::uint8_t>(i + 1);
    }
  }

  // The rule of `key` compared with A-Z folded; no rule when absent.
  CategoryRule find(std::string_view key) const noexcept {
    // The longest listed name is "program files (x86)" with 19 characters, so `buf` has 19 bytes.
    // A key of 20 must be turned away here, before the loop below could write past the end.
    if (key.empty() || key.size() > FOLD_BUFFER) return std::nullopt;
    char buf[FOLD_BUFFER];
    std::uint32_t h = FNV_OFFSET;
    for (std::size_t i = 0; i < key.size(); ++i) {
      buf[i] = fl_base::ascii_lower(key[i]);
      h = (h ^ static_cast<std::uint8_t>(buf[i])) * FNV_PRIME;
    }
    const std::string_view folded(buf, key.size());
    // Rules are never removed, so the first free slot proves that the key is absent.
    for (std::size_t s = h & (SLOTS - 1); slots_[s] != 0; s = (s + 1) & (SLOTS - 1)) {
      const NameRule& rule = rules_[slots_[s] - 1];
      // Different names can share a slot or lie on the same probe path, so the whole name is
      // compared, not just its place.
      if (rule.name == folded) return rule.category;
    }
    return std::nullopt;
  }

 private:
  std::array<NameRule, N> rules_;
  std::array<std::uint8_t, SLOTS> slots_;  // index + 1 into rules_, 0 for a free slot
};

// 63 rules in 256 slots, and 124 in the 512 of the next table, leave both about a quarter full,
// which keeps probe runs short. Adding rules past half of the slots stops the build at the class's
// static_assert.
constexpr NameTable<FOLDER_RULES.size(), 256> FOLDER_TABLE(FOLDER_RULES);
constexpr NameTable<EXTENSIONS.size(), 512> EXTENSION_TABLE(EXTENSIONS);

// Expects a name already trimmed. The length test asks for at least one character before the
// suffix: "Tool.app" is a bundle and gets System, while a folder called just ".app" goes on to the
// table.
CategoryRule rule_of_trimmed(std::string_view n) noexcept {
  if (n.size() >= 5 && fl_base::equals_ignoring_ascii_case(n.substr(n.size() - 4), ".app")) return C::System;
  return FOLDER_TABLE.find(n);
}

// A dot at the very start or end does not begin an extension: ".zip" and "notes." give no rule,
// "notes.txt" looks up "txt". The name must be trimmed first, or "notes.txt " would look up "txt "
// and miss.
CategoryRule extension_category(std::string_view n) noexcept {
  const std::size_t dot = n.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == n.size()) return std::nullopt;
  return EXTENSION_TABLE.find(n.substr(dot + 1));
}

void add_into(CategoryWeights& into, const CategoryWeights& from) noexcept {
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) into[i] = fl_core::sat_add(into[i], from[i]);
}

// The category's numeric value is the index into the weights, so the enum has to stay within 0 to
// CATEGORY_COUNT - 1. dominant_category_for_node casts the index back the same way.
void add_to(CategoryWeights& w, C category, std::uint64_t bytes) noexcept {
  auto& slot = w[static_cast<std::size_t>(category)];
  slot = fl_core::sat_add(slot, bytes);
}

// The Linux system places, as folders of "/" and of "/var" ("lib*" stands for every name that
// starts with "lib").
constexpr std::string_view LINUX_SYSTEM_TOP_FOLDERS[] = {"usr", "bin",  "sbin", "etc", "boot",
                                                         "opt", "snap", "proc", "sys"};
constexpr std::string_view LINUX_VARIABLE_DATA = "var";
// Matched as whole names, unlike "lib*" at the top: /var/lib is a place, /var/lib64 and /var/log
// are not.
constexpr std::string_view LINUX_SYSTEM_VAR_FOLDERS[] = {"lib", "cache"};
// /run holds the runtime state of the system and of each session, and, in /run/media, the
// removable drives, whose contents are the user's. So the places are the folders of /run but that
// one, and /run itself is not one (everything it holds but the drives is).
constexpr std::string_view LINUX_RUNTIME = "run";
constexpr std::string_view LINUX_RUNTIME_MEDIA = "media";
constexpr std::string_view LINUX_HOME_TRASH_NAME = "Trash";
constexpr std::string_view LINUX_VOLUME_TRASH_PREFIX = ".trash-";

// Compares bytes exactly, so case counts: "/usr" is a system place and "/Usr" is not, unlike the
// folded lookups in the name tables.
bool is_one_of(std::string_view name, std::span<const std::string_view> names) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_linux_system_top_folder(std::string_view name) noexcept {
  return name.starts_with("lib") || is_one_of(name, LINUX_SYSTEM_TOP_FOLDERS);
}

// The first two parts of an absolute path, empty and "." parts skipped; empty views for parts it
// does not have, and for a relative path.
struct LeadingParts {
  std::string_view first;
  std::string_view second;
};
// "//usr/./lib/x" gives "usr" and "lib": the empty parts and "." are passed over, and the loop
// stops once the second part is filled. The views point into `path`, so they last only as long as
// its characters do.
LeadingParts leading_parts(std::string_view path) noexcept {
  LeadingParts parts;
  if (!path.starts_with('/')) return parts;
  std::size_t begin = 0;
  while (begin < path.size() && parts.second.empty()) {
    // The last part may have no slash after it; find then returns npos and min brings the end back
    // to the path's length. `begin` then becomes one past the length, which ends the loop.
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view part = path.substr(begin, end - begin);
    const bool skipped = part.empty() || part == ".";
    if (!skipped && parts.first.empty()) {
      parts.first = part;
    } else if (!skipped) {
      parts.second = part;
    }
    begin = end + 1;
  }
  return parts;
}

bool is_slash_only(std::string_view path) noexcept {
  // The empty test is needed because find_first_not_of returns npos for an empty string too, which
  // would make a nameless root pass for "/".
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

// True when the absolute `path` names the folder `name` of "/" ("/var", "//var/").
bool is_top_folder_path(std::string_view path, std::string_view name) noexcept {
  if (!path.starts_with('/')) return false;
  const std::size_t begin = path.find_first_not_of('/');
  if (begin == std::string_view::npos) return false;
  // Cannot be npos here, as the line above has found a character that is not a slash. For "//var/"
  // begin is 2 and end is 5, leaving "var"; "/var/log" leaves "var/log", which matches no single
  // folder name.
  const std::size_t end = path.find_last_not_of('/') + 1;
  return path.substr(begin, end - begin) == name;
}

// True when the absolute `path` is a Linux system place or lies inside one.
bool path_in_linux_system_place(std::string_view path) noexcept {
  const LeadingParts parts = leading_parts(path);
  if (parts.first.empty()) return false;
  // This branch answers for /run completely: "/run" and "/run/media/disk" are false, "/run/user"
  // is true.
  if (parts.first == LINUX_RUNTIME) return !parts.second.empty() && parts.second != LINUX_RUNTIME_MEDIA;
  if (is_linux_system_top_folder(parts.first)) return true;
  return parts.first == LINUX_VARIABLE_DATA && is_one_of(parts.second, LINUX_SYSTEM_VAR_FOLDERS);
}

// True for a volume's own Trash folder, ".Trash-" followed by the user's id, in any ASCII case.
bool is_volume_trash_name(std::string_view name) noexcept {
  const std::string_view n = trimmed_name_bytes(name);
  // Requires at least one character after the prefix. Without it ".Trash-" would pass, because the
  // digit test finds nothing wrong in an empty rest. ".Trash-1000" passes, ".Trash-10a" does not.
  if (n.size() <= LINUX_VOLUME_TRASH_PREFIX.size()) return false;
  const std::string_view prefix = n.substr(0, LINUX_VOLUME_TRASH_PREFIX.size());
  if (!fl_base::equals_ignoring_ascii_case(prefix, LINUX_VOLUME_TRASH_PREFIX)) return false;
  return n.substr(LINUX_VOLUME_TRASH_PREFIX.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Returns a view into the same characters, without copying, so it must not outlive `name`. Spaces
// inside the name stay, and a name of nothing but spaces gives an empty view.
std::string_view trimmed_name_bytes(std::string_view name) noexcept {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && is_ascii_space(name[begin])) ++begin;
  while (end > begin && is_ascii_space(name[end - 1])) --end;
  return name.substr(begin, end - begin);
}

bool matches_any(std::string_view name, std::span<const std::string_view> lower_case_names) noexcept {
  const std::string_view n = trimmed_name_bytes(name);
  for (std::string_view candidate : lower_case_names) {
    if (fl_base::equals_ignoring_ascii_case(n, candidate)) return true;
  }
  return false;
}

CategoryRule dir_rule_category(std::string_view name) noexcept { return rule_of_trimmed(trimmed_name_bytes(name)); }

// Works from the name alone and knows nothing of Linux system places; for a folder in a tree, use
// node_category. A folder without a rule still goes by its extension, so one called "old.zip"
// counts as Archives.
TreemapCategoryDto category_with_context(std::string_view name, NodeKind kind, CategoryRule context) noexcept {
  const std::string_view n = trimmed_name_bytes(name);
  if (kind == NodeKind::Dir) {
    if (const CategoryRule rule = rule_of_trimmed(n)) return *rule;
  }
  if (const CategoryRule by_extension = extension_category(n)) return *by_extension;
  return context.value_or(C::Other);
}

CategoryRule extension_rule(std::string_view name) noexcept { return extension_category(trimmed_name_bytes(name)); }

// True for the place itself, not for folders inside it: with "/" as the root, /usr is one and
// /usr/share is not. Those inside get the category as inherited context. The root is the
// exception, since nothing above it in the tree could pass a context down.
bool is_linux_system_place(const Tree& tree, NodeId id) noexcept {
  if (!tree.contains(id)) return false;
  // The root's name is read as a path, so a tree that starts at "/usr/share" is recognised as
  // lying inside a system place.
  if (id == 0) return path_in_linux_system_place(tree.name(0));
  const NodeId parent = tree.parent(id);
  if (!tree.contains(parent)) return false;
  // Only folders one or two levels below the root can be places; the parent's links decide that
  // before any name is read, which keeps the test cheap for the deep folders that most are.
  const std::string_view root = tree.name(0);
  std::string_view holder;  // the folder of "/" that holds this one, when that is all that is left
  if (parent == 0) {
    // The tree starts at "/", so the direct children of the root are the top folders themselves.
    if (is_slash_only(root)) return is_linux_system_top_folder(tree.name(id));
    // The tree starts at /var or /run, so the root's children stand where grandchildren stand in a
    // tree of "/". With another root, such as "/home", the holder stays empty and the answer is
    // false.
    holder = is_top_folder_path(root, LINUX_VARIABLE_DATA) ? LINUX_VARIABLE_DATA
             : is_top_folder_path(root, LINUX_RUNTIME)     ? LINUX_RUNTIME
                                                           : std::string_view();
  } else if (tree.parent(parent) == 0 && is_slash_only(root)) {
    holder = tree.name(parent);
  }
  if (holder == LINUX_VARIABLE_DATA) return is_one_of(tree.name(id), LINUX_SYSTEM_VAR_FOLDERS);
  if (holder == LINUX_RUNTIME) return tree.name(id) != LINUX_RUNTIME_MEDIA;
  return false;
}

// The place test must come before the name table: on Linux the folder /opt is System, though the
// table lists "opt" as Dev. The node's kind is not checked here, so callers make sure that `id` is
// a folder; otherwise a file called "src" would get a folder's rule.
CategoryRule folder_rule(const Tree& tree, NodeId id, Platform platform) noexcept {
  if (!tree.contains(id)) return std::nullopt;
  if (platform == Platform::Linux && is_linux_system_place(tree, id)) return C::System;
  return dir_rule_category(tree.name(id));
}

TreemapCategoryDto node_category(const Tree& tree, NodeId id, CategoryRule context, Platform platform) noexcept {
  if (!tree.contains(id)) return context.value_or(C::Other);
  const NodeKind kind = tree.kind(id);
  if (kind == NodeKind::Dir) {
    if (const CategoryRule rule = folder_rule(tree, id, platform)) return *rule;
  }
  return category_with_context(tree.name(id), kind, context);
}

// The search begins at `id` itself, so a folder with its own rule returns that rule, not its
// parent's. To get what a node inherits, pass its parent.
CategoryRule ancestor_context(const Tree& tree, NodeId id, Platform platform) noexcept {
  NodeId cur = id;
  for (std::uint32_t steps = 0;; ++steps) {
    if (!tree.contains(cur)) return std::nullopt;
    if (tree.kind(cur) == NodeKind::Dir) {
      if (const CategoryRule rule = folder_rule(tree, cur, platform)) return rule;
    }
    const NodeId parent = tree.parent(cur);
    // Stops at the root, whether it has no parent or is its own, and after the step limit, so a
    // loop in a malformed tree's parent links cannot hold it forever.
    if (parent == NO_NODE || parent == cur || steps == ANCESTOR_CONTEXT_MAX_STEPS) {
      return std::nullopt;
    }
    cur = parent;
  }
}

bool is_trash_dir_name(std::string_view name) noexcept { return matches_any(name, TRASH_NAMES); }

// The tests on the name come first and settle most nodes cheaply. A Linux folder called exactly
// "Trash" could be anyone's, so only for that name is the full path built and checked. The kind is
// not looked at: a file called ".trash" gives true as well.
bool is_trash_folder(const Tree& tree, NodeId id, Platform platform) {
  if (!tree.contains(id)) return false;
  const std::string_view name = tree.name(id);
  if (is_trash_dir_name(name)) return true;
  if (platform != Platform::Linux) return false;
  if (is_volume_trash_name(name)) return true;
  if (name != LINUX_HOME_TRASH_NAME) return false;
  const std::optional<fl_safety::Protection> protection = fl_safety::lexical_protection(tree.path_of(id));
  return protection && protection->kind == fl_safety::ProtectionKind::InTrash;
}

// The pointer leads into table_, so a later insert may overwrite its weights or, when the table
// grows, leave it dangling; copy or use the weights first. NO_NODE marks a free slot and can
// therefore never be a key.
const CategoryWeights* CategoryWeightsCache::find(NodeId id) const noexcept {
  if (table_.empty() || id == NO_NODE) return nullptr;
  const std::size_t mask = table_.size() - 1;
  // The table's size is always a power of two, so the mask works as a modulo. insert must compute
  // the same starting slot, or stored entries would not be found.
  for (std::size_t i = (id * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
    if (table_[i].key == id) return &table_[i].weights;
    if (table_[i].key == NO_NODE) return nullptr;
  }
}

void CategoryWeightsCache::insert(NodeId id, const CategoryWeights& weights) {
  if (id == NO_NODE) return;
  // Keeps at least half the slots free, which is what ends the probe loops. The first insert makes
  // 64 slots; with 32 entries stored, the next gives 33 * 2 = 66 > 64 and the table doubles to
  // 128.
  if ((size_ + 1) * 2 > table_.size()) grow();
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = (id * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
    if (table_[i].key == id) {
      table_[i].weights = weights;
      return;
    }
    if (table_[i].key == NO_NODE) {
      table_[i] = {id, weights};
      ++size_;
      return;
    }
  }
}

void CategoryWeightsCache::grow() {
  std::vector<Entry> old = std::move(table_);
  table_.assign(old.empty() ? 64 : old.size() * 2, Entry{NO_NODE, {}});
  // Reset because the inserts below count each entry again. They cannot grow the table in turn:
  // the old entries fill at most a quarter of the new one. Each has to be placed anew, as its slot
  // depends on the table's size.
  size_ = 0;
  for (const Entry& e : old) {
    if (e.key != NO_NODE) insert(e.key, e.weights);
  }
}

// The rule of `id` itself is not looked at; a caller that wants it to apply passes it as
// `context`, as dominant_category_for_node does. The context then reaches files down to the next
// folder that has a rule.
CategoryWeights category_weights_for_node(CategoryWeightsCache& cache, const Tree& tree, NodeId id,
                                          CategoryRule context, Platform platform) {
  if (const CategoryWeights* cached = cache.find(id)) return *cached;
  CategoryWeights result{};
  if (!tree.contains(id)) return result;
  if (cache.sums_ != nullptr && tree.kind(id) == NodeKind::Dir) {
    // The sums are asked without the platform, so they must have been made for the same one. When
    // they hold nothing for this folder, the walk below does the work.
    if (const FolderSums* sums = cache.sums_->folder(id)) return weights_with_context(*sums, context);
  }
  if (tree.kind(id) != NodeKind::Dir) {
    add_to(result, category_with_context(tree.name(id), tree.kind(id), context), tree.logical_size(id));
    cache.insert(id, result);
    return result;
  }

  // Post-order over the folders without a rule: a frame sums its children and, once complete, is
  // cached and added into its parent's frame. A checked tree has no cycles, so the stack never
  // exceeds the node count; the bound only keeps a malformed tree from growing it without end.
  auto& frames = cache.frames_;
  // The stack lives in the cache so that its memory is reused from one call to the next. Two walks
  // on the same cache must therefore not overlap.
  frames.clear();
  frames.push_back({id, 0, {}});
  while (!frames.empty()) {
    const NodeId node = frames.back().node;
    const auto children = tree.children(node);
    bool descended = false;
    while (frames.back().next_child < children.size()) {
      const NodeId child = children[frames.back().next_child++];
      if (!tree.contains(child)) continue;
      // This reference points into `frames`. The push_back further down may move the frames, so
      // `sum` must not be used after it; the loop is left at once and the reference taken afresh.
      CategoryWeights& sum = frames.back().sum;
      const NodeKind kind = tree.kind(child);
      if (kind != NodeKind::Dir) {
        add_to(sum, category_with_context(tree.name(child), kind, context), tree.logical_size(child));
        continue;
      }
      if (const CategoryRule rule = folder_rule(tree, child, platform)) {
        // A folder with a rule counts whole and is not entered: a "node_modules" of 300 MB full of
        // images adds 300 MB to Dev and nothing to Images.
        add_to(sum, *rule, tree.subtree_bytes(child));
        continue;
      }
      if (const CategoryWeights* cached = cache.find(child)) {
        add_into(sum, *cached);
        continue;
      }
      if (frames.size() > tree.node_count()) continue;
      frames.push_back({child, 0, {}});
      descended = true;
      break;
    }
    // The child's frame is now on top and has to finish first. next_child was already advanced in
    // the parent's frame, so the parent later resumes with the following sibling.
    if (descended) continue;
    // Copied before pop_back destroys the frame.
    const CategoryWeights done = frames.back().sum;
    frames.pop_back();
    cache.insert(node, done);
    if (frames.empty()) {
      result = done;
    } else {
      // Example: a folder holds a.mp4 of 10 bytes and a folder "sub" with b.zip of 5. "sub"
      // finishes with Archives 5, is cached and added here, and its parent ends with Video 10 and
      // Archives 5.
      add_into(frames.back().sum, done);
    }
  }
  return result;
}

TreemapCategoryDto dominant_category_for_node(CategoryWeightsCache& cache, const Tree& tree, NodeId id,
                                              CategoryRule context, Platform platform) {
  if (!tree.contains(id)) return C::Other;
  if (tree.kind(id) != NodeKind::Dir) return node_category(tree, id, context, platform);
  const CategoryRule rule = folder_rule(tree, id, platform);
  // The folder's own rule only replaces the context, so its contents can outweigh it: a "Pictures"
  // folder with 10 GB of mp4 and 2 GB of jpg comes out as Video.
  const CategoryWeights weights = category_weights_for_node(cache, tree, id, rule ? rule : context, platform);
  std::size_t best = CATEGORY_COUNT;
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) {
    // Zero weights are skipped, and `>=` gives a tie to the later category: weights 0, 5, 5, 3
    // choose index 2. Changing it to `>` would change the colour of tied folders.
    if (weights[i] != 0 && (best == CATEGORY_COUNT || weights[i] >= weights[best])) best = i;
  }
  // No category has any bytes, as in an empty folder, so the name and the context decide.
  if (best == CATEGORY_COUNT) return node_category(tree, id, context, platform);
  return static_cast<C>(best);
}

}  // namespace fl_ipc
