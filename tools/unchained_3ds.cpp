// unchained-3ds: runs the system's 3DS loader on any file with a chosen
// object selection and divisor, and shows what it loaded; --tree shows the
// file's chunk tree with what the loader's walk does at each chunk.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoFile = 1;
// The tool reads at most this much of a file for its own tree reader.
constexpr size_t kMaxFileBytes = 256u << 20;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxTreeNodes = 200000;

void printUsage(FILE* to) {
  std::fprintf(to,
               "usage: unchained-3ds FILE [--select NAME]... [--divisor F] [--json] [--tree]\n"
               "  Loads FILE with the system's 3DS loader and prints the result, the counts,\n"
               "  the converted coordinate ranges and the objects kept.\n"
               "  --select NAME  keep objects with this name (repeatable, up to ten;\n"
               "                 default \"*\": every object)\n"
               "  --divisor F    divide every coordinate by F (default 0.7)\n"
               "  --json         print everything as one JSON object, with every vertex and face\n"
               "  --tree         print the chunk tree and what the loader does at each chunk\n"
               "  --help         print this text\n"
               "A name without a dot gets \".3DS\" appended, as the loader does. A limit message\n"
               "or a list cut short ends the tool as it ends the program: exit code 0.\n");
}

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "unchained-3ds: %s\n", problem.c_str());
  printUsage(stderr);
  std::exit(kExitUsage);
}

struct Options {
  std::string file;
  std::vector<std::string> select;
  float divisor = DIVFACTOR;
  bool json = false;
  bool tree = false;
};

Options parseArguments(int argc, char** argv) {
  Options o;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      printUsage(stdout);
      std::exit(0);
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--tree") {
      o.tree = true;
    } else if (a == "--select") {
      if (i + 1 >= argc) usageError("--select needs a name");
      std::string name = argv[++i];
      if (name.empty() || name.size() > 255) usageError("an object name has 1 to 255 characters");
      if (o.select.size() == 10) usageError("at most ten names can be selected");
      o.select.push_back(name);
    } else if (a == "--divisor") {
      if (i + 1 >= argc) usageError("--divisor needs a number");
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      o.divisor = std::strtof(text, &end);
      if (end == text || *end != '\0' || errno == ERANGE) {
        usageError(std::string("not a number for --divisor: ") + text);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      usageError("unknown option " + a);
    } else {
      if (haveFile) usageError("only one FILE");
      o.file = a;
      haveFile = true;
    }
  }
  if (!haveFile) usageError("no FILE given");
  if (o.file.size() > 255) usageError("FILE: a DOS name has at most 255 characters");
  if (o.select.empty()) o.select.push_back("*");
  return o;
}

// Object names are bytes in whatever code page the modeller used: show bytes
// outside printable ASCII as \xNN so text and JSON output stay clean.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The name the loader opens: ".3DS" appended when there is no dot, cut to 255.
std::string effectiveName(const std::string& name) {
  std::string n = name;
  if (n.find('.') == std::string::npos) n += ".3DS";
  if (n.size() > 255) n.resize(255);
  return n;
}

// The file's bytes, read through the same DOS services the loader uses so the
// same name rules apply. Reads that cannot be filled end at the file's end.
bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes, uint16_t& error,
                   bool& cut) {
  pc::FileChannel f;
  pc::fileAssign(f, name.c_str());
  error = pc::fileReset(f);
  if (error != pc::err::kNone) return false;
  uint8_t block[4096];
  cut = false;
  for (;;) {
    if (bytes.size() >= kMaxFileBytes) {
      cut = true;
      break;
    }
    uint32_t at = static_cast<uint32_t>(bytes.size());
    if (pc::fileRead(f, block, sizeof block) == pc::err::kNone) {
      bytes.insert(bytes.end(), block, block + sizeof block);
      continue;
    }
    // The last, partial block: again byte by byte from where it began.
    pc::fileSeek(f, at);
    uint8_t b;
    while (pc::fileRead(f, &b, 1) == pc::err::kNone) bytes.push_back(b);
    break;
  }
  pc::fileClose(f);
  return true;
}

uint16_t le16(const std::vector<uint8_t>& b, uint64_t p) {
  return static_cast<uint16_t>(b[p] | (b[p + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, uint64_t p) {
  return le16(b, p) | (static_cast<uint32_t>(le16(b, p + 2)) << 16);
}

// ---- What the loader's walk does, simulated on the bytes ----------------------
// Every header offset the walk reads gets what it does there; the tree printer
// looks chunks up by offset, so a chunk it never reaches shows "not read".

struct ObjectKept {
  std::string name;
  uint32_t vertices = 0, faces = 0;
  uint32_t walks = 0;  // a hostile file can have one object walked again and again
};

constexpr uint64_t kMaxSimulatedHeaders = 1'000'000;

struct WalkSimulation {
  const std::vector<uint8_t>& bytes;
  std::vector<std::string> upperSelection;
  // A header can be read by a level that ends there and then by the level
  // above that acts on it: all of it is kept, in order.
  std::map<uint64_t, std::string> actionAt;
  std::vector<ObjectKept> kept;
  std::map<uint64_t, size_t> keptAt;  // chunk offset -> index in kept
  uint32_t pos = 0;
  uint64_t steps = 0;
  bool stopped = false;  // gave up after kMaxSimulatedHeaders

  explicit WalkSimulation(const std::vector<uint8_t>& b) : bytes(b) {}

  bool readHeader(uint16_t& id, uint32_t& length) {
    if (++steps > kMaxSimulatedHeaders) stopped = true;
    if (stopped || static_cast<uint64_t>(pos) + 6 > bytes.size()) return false;
    id = le16(bytes, pos);
    length = le32(bytes, pos + 2);
    pos += 6;
    return true;
  }
  // A hostile file can send the walk over one header many times: each
  // different thing done there is told once.
  void note(uint64_t at, const std::string& what) {
    std::string& all = actionAt[at];
    if (all.find(what) != std::string::npos || all.size() > 400) return;
    all += all.empty() ? what : ", then " + what;
  }

  template <typename Ends, typename Act>
  void level(const char* levelName, Ends ends, Act act) {
    for (;;) {
      uint32_t p = pos;
      uint16_t id;
      uint32_t length;
      if (!readHeader(id, length)) return;
      if (ends(id)) {
        note(p, std::string("ends the ") + levelName + " level");
        return;
      }
      uint32_t next = p + length;
      if (static_cast<uint64_t>(next) < static_cast<uint64_t>(p) + 6) {
        note(p, std::string("length below its header: ends the ") + levelName + " level");
        return;
      }
      std::string what = act(p, id);
      note(p, what.empty() ? "passed over" : what);
      pos = next;
    }
  }

  bool selected(const std::string& upper) {
    for (const std::string& s : upperSelection) {
      if (s.empty()) return false;
      if (s == "*" || s == upper) return true;
    }
    return false;
  }

  std::string listCount(uint32_t at, bool isVertexList, ObjectKept& object) {
    if (static_cast<uint64_t>(at) + 2 > bytes.size()) return "list cut short";
    uint16_t raw = le16(bytes, at);
    if (isVertexList) {
      int16_t n = static_cast<int16_t>(raw);
      if (n <= 0) return "vertex list: count " + std::to_string(n) + ", nothing read";
      object.vertices += static_cast<uint32_t>(n);
      return "vertex list: " + std::to_string(n) + " vertices read";
    }
    object.faces += raw;
    return "face list: " + std::to_string(raw) + " faces read";
  }

  void run() {
    uint16_t id;
    uint32_t length;
    if (!readHeader(id, length) || id != 0x4D4D) {
      note(0, "not a main chunk: nothing loaded");
      return;
    }
    note(0, "walked (main level)");
    level("main", [](uint16_t) { return false; }, [&](uint32_t, uint16_t i) -> std::string {
      if (i != 0x3D3D) return "";
      level("editor", [](uint16_t e) { return e == 0xB000; }, [&](uint32_t at, uint16_t e) -> std::string {
        if (e != 0x4000) return "";
        std::string name;
        while (pos < bytes.size() && bytes[pos] != 0) {
          if (name.size() < 255) name += static_cast<char>(bytes[pos]);
          ++pos;
        }
        if (pos < bytes.size()) ++pos;
        std::string upper = name;
        for (char& c : upper) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        }
        if (!selected(upper)) return "object \"" + printable(name) + "\": not selected, passed over";
        auto [slot, fresh] = keptAt.emplace(at, kept.size());
        if (fresh) kept.push_back({name});
        size_t index = slot->second;
        ++kept[index].walks;
        level("object", [](uint16_t o) { return !(o > 0x4000 && o < 0x5000); },
              [&](uint32_t, uint16_t o) -> std::string {
                if (o == 0x4600) return "light: 12 bytes read, not used";
                if (o == 0x4700) return "camera: 32 bytes read, not used";
                if (o != 0x4100) return "";
                level("mesh", [](uint16_t m) { return !(m > 0x4100 && m < 0x4200); },
                      [&](uint32_t, uint16_t m) -> std::string {
                        if (m == 0x4110) return listCount(pos, true, kept[index]);
                        if (m == 0x4120) return listCount(pos, false, kept[index]);
                        return "";
                      });
                return "walked (mesh level)";
              });
        return "object \"" + printable(name) + "\": selected, walked";
      });
      return "walked (editor level)";
    });
  }
};

// ---- The chunk tree, read on its own terms ------------------------------------
// Each chunk lies inside its parent; a length that leaves the parent (or is
// below 6) ends that parent's list of children.

struct TreeNode {
  uint64_t offset;
  uint16_t id;
  uint32_t length;
  int depth;
  std::string note;  // name of an object, or what is wrong with the chunk
};

const char* chunkName(uint16_t id) {
  switch (id) {
    case 0x4D4D: return "main";
    case 0x3D3D: return "3D editor";
    case 0x3D3E: return "mesh version";
    case 0x0002: return "file version";
    case 0x0100: return "master scale";
    case 0x4000: return "named object";
    case 0x4100: return "triangle mesh";
    case 0x4110: return "vertex list";
    case 0x4111: return "vertex flags";
    case 0x4120: return "face list";
    case 0x4130: return "face materials";
    case 0x4140: return "mapping coordinates";
    case 0x4150: return "smoothing groups";
    case 0x4160: return "local axis";
    case 0x4165: return "mesh colour";
    case 0x4600: return "light";
    case 0x4700: return "camera";
    case 0xAFFF: return "material";
    case 0xB000: return "keyframer";
    default: return "";
  }
}

// Where a chunk's sub-chunks begin, for the chunks that have them; 0 if none.
uint64_t childrenStart(const std::vector<uint8_t>& b, uint64_t offset, uint16_t id, uint64_t end,
                       std::string& note) {
  uint64_t body = offset + 6;
  switch (id) {
    case 0x4D4D:
    case 0x3D3D:
    case 0x4100:
    case 0xAFFF:
    case 0xB000:
      return body;
    case 0x4000: {
      uint64_t p = body;
      while (p < end && b[p] != 0) ++p;
      note = "\"" + printable(std::string(b.begin() + static_cast<std::ptrdiff_t>(body),
                                          b.begin() + static_cast<std::ptrdiff_t>(p))) + "\"";
      return p < end ? p + 1 : 0;
    }
    case 0x4120:
      if (body + 2 > end) return 0;
      return body + 2 + 8ull * le16(b, body);
    case 0x4600: return body + 12;
    case 0x4700: return body + 32;
    default:
      if (id >= 0xA000 && id < 0xB000) return 0;
      if (id >= 0xB001 && id <= 0xB007) return body;  // keyframer nodes
      return 0;
  }
}

void readTree(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end, int depth,
              std::vector<TreeNode>& out) {
  uint64_t p = begin;
  while (p + 6 <= end && out.size() < kMaxTreeNodes) {
    uint16_t id = le16(b, p);
    uint32_t length = le32(b, p + 2);
    TreeNode node{p, id, length, depth, ""};
    if (length < 6 || length > end - p) {
      node.note = length < 6 ? "length below 6: the list of chunks ends here"
                             : "length runs past its parent: the list of chunks ends here";
      out.push_back(node);
      return;
    }
    uint64_t stop = p + length;
    uint64_t kids = childrenStart(b, p, id, stop, node.note);
    out.push_back(node);
    if (kids != 0 && kids < stop && depth < kMaxDepth) readTree(b, kids, stop, depth + 1, out);
    p = stop;
  }
  if (p < end && out.size() < kMaxTreeNodes) {
    out.push_back({p, 0, 0, depth, std::to_string(end - p) + " bytes that hold no chunk header"});
  }
}

// ---- Output -------------------------------------------------------------------

struct LoadRun {
  const Options* options;
  bool returned = false;
  bool result = false;
  std::string console;
};

struct Ranges {
  int16_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

Ranges rangesOf(const VertexArray& v) {
  Ranges r;
  for (uint16_t i = 0; i < v.count; ++i) {
    const int16_t c[3] = {v.entries[i].x, v.entries[i].y, v.entries[i].z};
    for (int a = 0; a < 3; ++a) {
      if (i == 0 || c[a] < r.lo[a]) r.lo[a] = c[a];
      if (i == 0 || c[a] > r.hi[a]) r.hi[a] = c[a];
    }
  }
  return r;
}

std::string trimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseArguments(argc, argv);

  pc::reset(pc::ClockMode::kVirtual);
  LoadRun run;
  run.options = &options;
  pc::HostHooks hooks;
  hooks.console = [](const char* text, size_t length, void* context) {
    static_cast<LoadRun*>(context)->console.append(text, length);
  };
  hooks.context = &run;
  pc::setHostHooks(hooks);

  const std::string name = effectiveName(options.file);
  std::vector<uint8_t> bytes;
  uint16_t openError = 0;
  bool cut = false;
  if (!readWholeFile(name, bytes, openError, cut)) {
    std::fprintf(stderr, "unchained-3ds: cannot open %s (DOS error %u)\n", name.c_str(), openError);
    return kExitNoFile;
  }

  InitObjectSelection();
  for (size_t i = 0; i < options.select.size(); ++i) {
    ObjectSelection[i] = MakeShortString(options.select[i].c_str());
  }
  WalkSimulation walk(bytes);
  for (const ShortString& s : ObjectSelection) {
    ShortString u = UpperStr(s);
    walk.upperSelection.emplace_back(u.text, u.length);
  }
  walk.run();

  std::vector<TreeNode> tree;
  if (options.tree) readTree(bytes, 0, bytes.size(), 0, tree);

  VertexList.count = 0;
  FaceList.count = 0;
  int exitCode = pc::runProgram(
      [](void* context) {
        LoadRun& r = *static_cast<LoadRun*>(context);
        r.result = Load3DS(MakeShortString(r.options->file.c_str()), r.options->divisor, FaceList,
                           VertexList);
        r.returned = true;
      },
      &run);
  const Ranges ranges = rangesOf(VertexList);
  auto actionOf = [&](uint64_t offset) {
    auto it = walk.actionAt.find(offset);
    return it == walk.actionAt.end() ? std::string("not read") : it->second;
  };

  if (options.json) {
    using nlohmann::json;
    json j;
    j["file"] = name;
    j["bytes"] = bytes.size();
    j["divisor"] = options.divisor;
    j["selection"] = options.select;
    j["ended"] = run.returned ? "returned" : "halted";
    j["result"] = run.returned ? json(run.result) : json(nullptr);
    j["message"] = run.returned || run.console.empty() ? json(nullptr) : json(trimLine(run.console));
    j["exitCode"] = exitCode;
    j["vertexCount"] = VertexList.count;
    j["faceCount"] = FaceList.count;
    if (VertexList.count > 0) {
      const char* axes[3] = {"x", "y", "z"};
      for (int a = 0; a < 3; ++a) j["ranges"][axes[a]] = {ranges.lo[a], ranges.hi[a]};
    } else {
      j["ranges"] = nullptr;
    }
    j["objectsKept"] = json::array();
    for (const ObjectKept& o : walk.kept) {
      j["objectsKept"].push_back({{"name", printable(o.name)}, {"vertices", o.vertices},
                                  {"faces", o.faces}, {"walks", o.walks}});
    }
    j["vertices"] = json::array();
    for (uint16_t i = 0; i < VertexList.count; ++i) {
      const ModelVertex& v = VertexList.entries[i];
      j["vertices"].push_back({v.x, v.y, v.z});
    }
    j["faces"] = json::array();
    for (uint16_t i = 0; i < FaceList.count; ++i) {
      const ModelFace& f = FaceList.entries[i];
      j["faces"].push_back({f.a, f.b, f.c});
    }
    if (options.tree) {
      j["tree"] = json::array();
      for (const TreeNode& n : tree) {
        json node = {{"offset", n.offset}, {"id", n.id}, {"length", n.length}, {"depth", n.depth},
                     {"action", actionOf(n.offset)}};
        if (!n.note.empty()) node["note"] = n.note;
        if (*chunkName(n.id) != '\0') node["name"] = chunkName(n.id);
        j["tree"].push_back(node);
      }
    }
    std::printf("%s\n", j.dump(1).c_str());
    return exitCode;
  }

  if (options.tree) {
    std::printf("chunk tree of %s (%zu bytes%s):\n", name.c_str(), bytes.size(),
                cut ? ", only the first part read" : "");
    for (const TreeNode& n : tree) {
      std::printf("%*s%04X %-18s at %llu, length %u%s%s: %s\n", 2 * n.depth, "", n.id, chunkName(n.id),
                  static_cast<unsigned long long>(n.offset), n.length, n.note.empty() ? "" : " ",
                  n.note.c_str(), actionOf(n.offset).c_str());
    }
    if (walk.stopped) {
      std::printf("(the walk was followed for its first %llu header reads only)\n",
                  static_cast<unsigned long long>(kMaxSimulatedHeaders));
    }
    std::printf("\n");
  }

  if (!run.returned) {
    // The loader ended the run, as it ends the program: its line (if any) as
    // the program shows it, and the program's exit code.
    std::fwrite(run.console.data(), 1, run.console.size(), stdout);
    return exitCode;
  }
  std::printf("file: %s\n", name.c_str());
  std::printf("result: %s\n", run.result ? "true" : "false");
  std::printf("vertices: %u\nfaces: %u\n", VertexList.count, FaceList.count);
  if (VertexList.count > 0) {
    std::printf("x: %d .. %d\ny: %d .. %d\nz: %d .. %d\n", ranges.lo[0], ranges.hi[0], ranges.lo[1],
                ranges.hi[1], ranges.lo[2], ranges.hi[2]);
  }
  std::printf("objects kept:%s\n", walk.kept.empty() ? " none" : "");
  for (const ObjectKept& o : walk.kept) {
    std::printf("  %s: %u vertices, %u faces", printable(o.name).c_str(), o.vertices, o.faces);
    if (o.walks > 1) std::printf(" (walked %u times)", o.walks);
    std::printf("\n");
  }
  return exitCode;
}
