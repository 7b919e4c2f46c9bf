// unchained-3ds: runs the system's 3DS loader on any file with a chosen
// object selection and divisor, and shows what it loaded, what the loader's
// walk decided at each chunk (through the loader's own observer, not a copy
// of its rules), and what the file holds (summary/model_summary.h).
#include <sys/stat.h>

#include <algorithm>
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

#include "host/exit_status.h"
#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_walk.h"
#include "model3ds/lists.h"
#include "model3ds/little_endian.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "summary/fit.h"
#include "summary/model_summary.h"
#include "unchained_version.h"

namespace {

using summary::Printable;
using summary::ShortestDecimal;

// The launcher's codes for the same faults: a bad command line, a file that
// cannot be read.
constexpr int kExitUsage = host::kBadCommandLine;
constexpr int kExitNoFile = host::kModelUnreadable;
// The tool keeps at most this much of a file for its tree and summary; the
// loader itself walks the whole file.
constexpr size_t kMaxFileBytes = 256u << 20;
// Bounds the recursion of ReadTree: a chunk at depth 32 is still listed, but its sub-chunks are
// not read. kMaxTreeNodes below counts over the whole tree, because every depth appends to the
// same vector.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxTreeNodes = 200000;

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "Usage: unchained-3ds FILE [--select NAME]... [--divisor F] [--json] [--tree]\n"
               "Loads FILE with the system's 3DS loader and prints the result, the counts,\n"
               "the converted coordinate ranges and the objects kept, whether the walk went\n"
               "through the whole file, and what the file holds: every object with its true\n"
               "counts, raw (unconverted) bounding box and centre, face materials, lights,\n"
               "cameras, the file's materials and whether it has a keyframer section.\n"
               "\n"
               "  --select NAME  keep objects with this name (repeatable, up to ten;\n"
               "                 default \"*\": every object)\n"
               "  --divisor F    divide every coordinate by F, a finite positive decimal number\n"
               "                 such as 0.7 or 2.5e-1 (default 0.7)\n"
               "  --json         print everything as one JSON object, with every vertex and face\n"
               "  --tree         print the chunk tree and what the loader does at each chunk\n"
               "  --help         print this text\n"
               "  --version      print the version\n"
               "A name without a dot gets \".3DS\" appended, as the loader does; a name that\n"
               "would not fit 255 characters then is refused. Names are shown with bytes\n"
               "outside printable ASCII as \\xNN.\n"
               "When the loader ends the run (a limit message, or a list cut short), standard\n"
               "output holds exactly what the program shows (its one-line message, or nothing)\n"
               "and the exit code is the program's, 0; standard error says why the run ended,\n"
               "what was read up to there and what the whole file holds. With --json all of it\n"
               "is in the JSON object.\n"
               "Exit codes (the launcher's for the same faults): 0 the loader ran (whatever\n"
               "its result), 64 a usage error, 66 FILE cannot be opened.\n");
}

// Callers in ParseArguments rely on this not returning: after the "needs a name" check, for
// instance, argv[++i] is read with no further test. It exits from wherever it is called, so it
// fits only the stage before the loader runs.
[[noreturn]] void UsageError(const std::string& problem) {
  std::fprintf(stderr,
               "unchained-3ds: %s\n"
               "usage: unchained-3ds FILE [--select NAME]... [--divisor F] [--json] [--tree]"
               " (see --help)\n",
               problem.c_str());
  std::exit(kExitUsage);
}

// Filled once by ParseArguments and constant afterwards. The select list starts empty here and
// gets "*" only if no --select was given, so a chosen name replaces the default and does not add
// to it.
struct Options {
  std::string file;
  std::vector<std::string> select;
  float divisor = DIVFACTOR;
  bool json = false;
  bool tree = false;
};

// One rule for the divisor: a decimal number (digits, at most one point, an
// optional exponent; no sign, no spaces, no hexadecimal, no words such as inf
// or nan) whose value as a single is finite and above zero. Singles too
// small to be normal are numbers like any other and are taken.
bool ParseDivisor(const std::string& text, float& out, std::string& problem) {
  // The text is checked by hand before strtod sees it, because strtod also takes leading spaces,
  // signs, hexadecimal and the words inf and nan. The digits on both sides of the point share one
  // count, so "5." and ".5" pass while a lone "." does not.
  size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // The exponent is tried with a second index, and i moves past it only when at least one digit
  // follows. "2.5e-1" brings i to 6, the full length; "2e" leaves i at 1 of 2, so the test for
  // leftover text refuses it.
  if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++expDigits;
    if (expDigits > 0) i = j;
  }
  if (digits == 0 || i != text.size()) {
    problem =
        "--divisor takes a positive decimal number such as 0.7, not \"" + Printable(text) + "\"";
    return false;
  }
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this number's.
  errno = 0;
  const double wide = std::strtod(text.c_str(), nullptr);
  const float single = static_cast<float>(wide);
  // ERANGE is reported for values too large and too small alike, so the size of the result tells
  // them apart. 1e39 is an ordinary double but infinite as a single, and stops here; 1e-400 goes
  // on to the zero test below.
  if (!std::isfinite(single) || (errno == ERANGE && std::fabs(wide) > 1)) {
    problem = "--divisor " + text + " is beyond the largest single";
    return false;
  }
  // Tested on the single and not on the double: 1e-50 is above zero as a double but becomes 0 as a
  // single and is refused, while 1e-40 survives as a subnormal single and is taken.
  if (!(single > 0)) {
    problem = "--divisor " + text + " is 0 as a single; the divisor must be above 0";
    return false;
  }
  out = single;
  return true;
}

// Arguments are handled from left to right and the first one that ends the run wins: --help after
// an unknown option is not reached, and --help before it hides the error. The out parameter is
// left alone on failure, and a repeated --divisor replaces the one before.
Options ParseArguments(int argc, char** argv) {
  Options o;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("unchained-3ds %s\n", UNCHAINED_VERSION);
      std::exit(0);
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--tree") {
      o.tree = true;
    } else if (a == "--select") {
      if (i + 1 >= argc) UsageError("--select needs a name");
      std::string name = argv[++i];
      if (name.empty() || name.size() > 255) UsageError("an object name has 1 to 255 characters");
      // RunLoader writes name number i to ObjectSelection[i], so this limit keeps that index at 9
      // or below.
      if (o.select.size() == 10) UsageError("at most ten names can be selected");
      o.select.push_back(name);
    } else if (a == "--divisor") {
      if (i + 1 >= argc) UsageError("--divisor needs a number");
      std::string problem;
      if (!ParseDivisor(argv[++i], o.divisor, problem)) UsageError(problem);
    } else if (a.size() > 1 && a[0] == '-') {
      UsageError("unknown option " + Printable(a));
    } else {
      if (haveFile) UsageError("only one FILE");
      o.file = a;
      haveFile = true;
    }
  }
  if (!haveFile) UsageError("no FILE given");
  if (o.file.empty()) UsageError("FILE is empty");
  if (o.file.find('\0') != std::string::npos) UsageError("FILE holds a zero byte");
  // The loader cuts a longer name to 255 characters, which would open another file.
  const bool dot = o.file.find('.') != std::string::npos;
  // Counts the four characters of ".3DS" before they are appended: without a dot, 251 characters
  // make 255 and pass, 252 make 256 and are refused. The dot is looked for in the whole string,
  // directories included, so "../model" counts as having one.
  if (o.file.size() + (dot ? 0 : 4) > 255) {
    UsageError(dot ? "FILE: a DOS name has at most 255 characters"
                   : "FILE: with \".3DS\" appended the name would pass 255 characters");
  }
  if (o.select.empty()) o.select.push_back("*");
  return o;
}

std::string DosErrorWords(uint16_t error) {
  switch (error) {
    case pc::err::kFileNotFound:
      return "no such file";
    case pc::err::kPathNotFound:
      return "no such directory on the way to it";
    case pc::err::kTooManyOpenFiles:
      return "too many open files";
    case pc::err::kAccessDenied:
      return "access denied (not a regular file, or not readable)";
    default:
      return "DOS error " + std::to_string(error);
  }
}

const char* LevelName(WalkLevel level) {
  switch (level) {
    case WalkLevel::kMain:
      return "main";
    case WalkLevel::kEditor:
      return "editor";
    case WalkLevel::kObject:
      return "object";
    case WalkLevel::kMesh:
      return "mesh";
  }
  return "?";
}

std::string Hex4(uint16_t id) {
  char t[8];
  std::snprintf(t, sizeof t, "%04X", id);
  return t;
}

// An id whose table name is the empty string is shown as its four hex digits alone, with no empty
// brackets after them.
std::string ChunkLabel(uint16_t id) {
  const char* name = chunk_id::Name(id);
  return *name ? Hex4(id) + " (" + name + ")" : Hex4(id);
}

// ---- What the loader's walk does, as it tells it -----------------------------

struct ObjectKept {
  uint32_t offset = 0;
  std::string name;
  // Sums over every walk of the object, added list by list in FinishList. An object of 100
  // vertices walked twice shows 200, the number it put into the lists, not the number it has in
  // the file.
  uint32_t vertices = 0, faces = 0;
  uint32_t walks = 0;  // a hostile file can have one object walked again and again
};

// What the run leaves behind for the output. RunLoader sets the name, divisor and keepActions,
// LoadEntry fills the bytes and sizes, the observer callbacks add the rest during the walk, and
// NoteWalkEnd closes it afterwards. Nothing should print from it before that last step, since an
// empty cut list is what "through the whole file" means.
struct WalkRecord {
  // The file, read once, for the tree and the summary; the loader reads the
  // same open file.
  std::vector<uint8_t> bytes;
  bool bytesCut = false;  // more than kMaxFileBytes: the tree shows the first part
  // The size of the whole file even when bytes holds only the first part. The callbacks compare
  // chunk ends with it, so LoadEntry must set it before the loader starts.
  uint32_t fileSize = 0;
  std::string name;  // as opened
  float divisor = DIVFACTOR;
  uint16_t openError = 0;
  // LoadEntry sets returned on its last line, so it stays false both when the file did not open
  // and when the run ended inside the loader. The value of result means something only when
  // returned is true.
  bool returned = false, result = false;

  // A header can be read by a level that ends there and then by the level
  // above that acts on it: all of it is kept, in order, for --tree only (an
  // entry a header: on a file of nothing but chunks, many times its size).
  bool keepActions = false;
  // Keyed by header offset, as TreeNode::offset is: that shared key is how ActionOf joins the
  // loader's walk to the tree that ReadTree builds separately.
  std::map<uint64_t, std::string> actionAt;
  std::vector<ObjectKept> kept;
  // Holds indexes and not pointers, because kept may move its elements as it grows.
  std::map<uint32_t, size_t> keptAt;  // header offset -> index in kept
  // An index into kept, or -1 while no kept object is being walked; FinishList credits no object
  // in that case.
  int current = -1;                   // the object being walked
  std::vector<std::string> cut;       // why the walk did not go through the whole file
  uint64_t skips = 0;                 // stretches the re-walk guard passed over
  std::vector<std::string> unselected;

  // The list being read, for the counts and for a run that ends inside it.
  bool inList = false;
  WalkStep list = WalkStep::kVertexList;
  // Offset of the list's header. HaltText also uses it to find the refused vertex in the file's
  // bytes.
  uint32_t listAt = 0;
  // Signed, so that a vertex count the loader takes as negative can be shown as such. It is set to
  // 0 at the list's header and stays 0 if the file ends before the count could be read.
  int32_t announced = 0;
  uint16_t verticesBefore = 0, facesBefore = 0;
  // The last header acted on (a light or camera that ends the run).
  uint32_t lastAt = 0;
  uint16_t lastId = 0;

  bool halted = false;
  // The starting value means nothing by itself; read it only when halted is true.
  LoadHalt halt = LoadHalt::kListCutShort;

  // Joins what several levels did with the same header, as in "ends the mesh level, then passed
  // over". Text already present is not added again, so repeated walks do not lengthen it. The 400
  // is tested before appending, so an entry can end up one note longer than that.
  void Note(uint64_t at, const std::string& what) {
    if (!keepActions) return;
    std::string& all = actionAt[at];
    if (all.find(what) != std::string::npos || all.size() > 400) return;
    all += all.empty() ? what : ", then " + what;
  }
  // Keeps at most 20 different reasons and drops later ones. The cap also keeps the linear search
  // for duplicates short on a file with many damaged chunks.
  void NoteCut(const std::string& why) {
    if (cut.size() < 20 && std::find(cut.begin(), cut.end(), why) == cut.end()) cut.push_back(why);
  }
  // Closes the open list, if there is one. OnAfter calls it when a chunk is done, and NoteWalkEnd
  // calls it once more for a run that ended inside a list. The inList flag makes an extra call
  // harmless, so nothing is counted twice.
  void FinishList() {
    if (!inList) return;
    inList = false;
    const bool vertices = list == WalkStep::kVertexList;
    // VertexList and FaceList grow through the whole run, so this list's share is the difference
    // from the count noted at its header: 120 before and 200 now means 80 appended.
    const uint32_t appended =
        vertices ? VertexList.count - verticesBefore : FaceList.count - facesBefore;
    if (current >= 0) (vertices ? kept[current].vertices : kept[current].faces) += appended;
    std::string what;
    if (vertices && announced <= 0) {
      what = "vertex list: count " + std::to_string(announced) + ", nothing read";
    } else {
      what = std::string(vertices ? "vertex list: " : "face list: ") + std::to_string(appended) +
             (vertices ? " vertices read" : " faces read");
      // Compared as 64-bit signed values: between a 32-bit unsigned and a signed number, a
      // negative announced count would turn into a huge positive one.
      if (static_cast<int64_t>(appended) != announced) {
        what += " of " + std::to_string(announced) + " announced";
      }
    }
    Note(listAt, what);
  }
};

// The callbacks reach their record through this pointer and ignore their context argument.
// RunLoader must set it before the run starts, since they use it without a null test.
WalkRecord* record = nullptr;

// Called with the decision the loader has already taken for a header. It only takes notes and has
// no way to change the walk. List chunks get their note later, from FinishList, when the number of
// entries read is known.
void OnHeader(WalkLevel level, uint32_t p, uint16_t id, uint32_t length, WalkStep step, void*) {
  WalkRecord& r = *record;
  const std::string lv = LevelName(level);
  // The sum is made in 64 bits because a 32-bit one could wrap: offset 16 with length FFFFFFFFh
  // would come to 15 and seem to lie inside the file. A header that ends a level is left out
  // because that level does not act on its length, and a bad length gets its own note.
  if (step != WalkStep::kEndsLevel && step != WalkStep::kBadLength &&
      static_cast<uint64_t>(p) + length > r.fileSize) {
    r.NoteCut("the file ends inside chunk " + ChunkLabel(id) + " at offset " + std::to_string(p) +
              ": its length " + std::to_string(length) + " runs to " +
              std::to_string(static_cast<uint64_t>(p) + length) + ", the file has " +
              std::to_string(r.fileSize) + " bytes");
  }
  // Updated at every header, so when a light or camera ends the run this is still that chunk's
  // offset, which HaltText prints.
  r.lastAt = p;
  r.lastId = id;
  switch (step) {
    case WalkStep::kEndsLevel:
      r.Note(p, "ends the " + lv + " level");
      break;
    case WalkStep::kBadLength:
      r.Note(p, "length below its header: ends the " + lv + " level");
      r.NoteCut("chunk " + ChunkLabel(id) + " at offset " + std::to_string(p) + " has length " +
                std::to_string(length) + ", which does not pass its own header: the " + lv +
                " level ended there");
      break;
    case WalkStep::kPassedOver:
      r.Note(p, "passed over");
      break;
    case WalkStep::kEditor:
      r.Note(p, "walked (editor level)");
      break;
    case WalkStep::kObject:
      break;  // told with its name
    case WalkStep::kMesh:
      r.Note(p, "walked (mesh level)");
      break;
    case WalkStep::kLight:
      r.Note(p, "light: 12 bytes read, not used");
      break;
    case WalkStep::kCamera:
      r.Note(p, "camera: 32 bytes read, not used");
      break;
    case WalkStep::kVertexList:
    case WalkStep::kFaceList:
      // Notes where both lists stand before the first entry is read. Resetting announced matters
      // for HaltText: with the old list's count left in place, a file ending before this list's
      // count would be described with the wrong number.
      r.inList = true;
      r.list = step;
      r.listAt = p;
      r.announced = 0;
      r.verticesBefore = VertexList.count;
      r.facesBefore = FaceList.count;
      break;
  }
}

void OnAfter(WalkLevel level, uint32_t p, void*) {
  WalkRecord& r = *record;
  // Runs before current is cleared, so a list that is still open is credited to its object. The
  // level test below is needed because this is also called for chunks nested inside the object,
  // and those must leave current as it is.
  r.FinishList();
  if (level == WalkLevel::kEditor && r.keptAt.count(p) != 0) r.current = -1;
}

void OnLevelEnd(WalkLevel, uint32_t p, void*) {
  WalkRecord& r = *record;
  // Notes a file that stops within the 6 bytes of a header. With 100 bytes, p = 97 is noted, as a
  // header there would run to 103; p = 100 is the ordinary end of the file and gets no note.
  if (p<r.fileSize&& static_cast<uint64_t>(p) + 6> r.fileSize) {
    r.NoteCut("the file ends inside a chunk header at offset " + std::to_string(p));
  }
}

void OnObject(uint32_t p, const ShortString& name, bool selected, void*) {
  WalkRecord& r = *record;
  std::string n(name.text, name.length);
  if (!selected) {
    r.Note(p, "object \"" + Printable(n) + "\": not selected, passed over");
    return;
  }
  r.Note(p, "object \"" + Printable(n) + "\": selected, walked");
  // An object walked again finds its old entry by header offset, so fresh is false, its counts go
  // on growing in the same slot and only walks goes up. The size of kept is taken before
  // push_back, which makes it the index of the new element.
  auto [slot, fresh] = r.keptAt.emplace(p, r.kept.size());
  if (fresh) r.kept.push_back({p, n});
  r.current = static_cast<int>(slot->second);
  ++r.kept[r.current].walks;
}

void OnListCount(WalkStep, int32_t count, void*) { record->announced = count; }

void OnSkip(WalkLevel level, uint32_t p, uint32_t, bool, void*) {
  ++record->skips;
  record->Note(p, std::string("walked before at the ") + LevelName(level) +
                      " level: passed over by the re-walk guard");
}

// Stores the reason only. The words are put together later by HaltText, from the lists, the last
// header and the file's bytes as the run left them.
void OnHalt(LoadHalt why, void*) {
  record->halted = true;
  record->halt = why;
}

// Built by a lambda so that it can be const and still be filled member by member. It has static
// lifetime because LoadObserver holds its address for as long as the loader runs.
const WalkObserver kObserver = [] {
  WalkObserver o;
  o.header = OnHeader;
  o.after = OnAfter;
  o.levelEnd = OnLevelEnd;
  o.object = OnObject;
  o.listCount = OnListCount;
  o.skip = OnSkip;
  o.halt = OnHalt;
  return o;
}();

// The whole run as one DOS process: one open of FILE, its bytes read for the
// tree and the summary, then the loader's walk on the same open file.
void LoadEntry(void*) {
  WalkRecord& r = *record;
  pc::FileChannel f;
  pc::fileAssign(f, r.name.c_str());
  r.openError = pc::fileReset(f);
  // Leaves the rest of the record at its defaults. After the run, main looks at openError before
  // anything else and stops there.
  if (r.openError != pc::err::kNone) return;
  uint8_t block[4096];
  for (;;) {
    // Tested before each block. 256 MiB is exactly 65536 blocks of 4096 bytes, so bytes stops at
    // the limit and does not pass it.
    if (r.bytes.size() >= kMaxFileBytes) {
      r.bytesCut = true;
      break;
    }
    const uint32_t at = static_cast<uint32_t>(r.bytes.size());
    // Success is taken to mean a full block. For a file of 10000 bytes two blocks succeed (8192),
    // the third read fails, the position goes back to 8192 and the last 1808 bytes are read one at
    // a time.
    if (pc::fileRead(f, block, sizeof block) == pc::err::kNone) {
      r.bytes.insert(r.bytes.end(), block, block + sizeof block);
      continue;
    }
    // The last, partial block: again byte by byte from where it began.
    pc::fileSeek(f, at);
    uint8_t b;
    while (pc::fileRead(f, &b, 1) == pc::err::kNone) r.bytes.push_back(b);
    break;
  }
  r.fileSize = static_cast<uint32_t>(r.bytes.size());
  if (r.bytesCut) {
    // The size, for the walk's notes: the end of the file is where a read fails.
    uint32_t size = r.fileSize;
    // Finds the size by halving steps: a step is added when the byte just before the new end can
    // be read. With 256 MiB read of a 300 MiB file, the steps of 32, 8 and 4 MiB succeed and make
    // up the missing 44. The 64-bit test keeps the sum within 32 bits.
    for (uint32_t step = 1u << 31; step > 0; step >>= 1) {
      uint8_t b;
      if (size + static_cast<uint64_t>(step) <= UINT32_MAX &&
          pc::fileSeek(f, size + step - 1) == pc::err::kNone &&
          pc::fileRead(f, &b, 1) == pc::err::kNone) {
        size += step;
      }
    }
    r.fileSize = size;
  }
  // Reading the bytes moved the file position, and the loader must start at the first header. The
  // two lists are emptied as well, because the loader appends to them and the counts noted by the
  // callbacks are differences.
  pc::fileSeek(f, 0);
  VertexList.count = 0;
  FaceList.count = 0;
  LoadObserver = &kObserver;
  // The loader may end the program here without coming back. The lines after this are then not
  // run, which is how returned stays false and why RunLoader clears LoadObserver a second time.
  r.result = Load3DSFile(f, r.divisor, FaceList, VertexList);
  LoadObserver = nullptr;
  r.returned = true;
}

// ---- The chunk tree, read on its own terms ------------------------------------
// Each chunk lies inside its parent; a length that leaves the parent (or is
// below 6) ends that parent's list of children.

struct TreeNode {
  // Offset of the chunk's header from the start of the file, or of the leftover bytes when the
  // node stands for a stretch too short for a header; such a node has id and length 0.
  uint64_t offset;
  uint16_t id;
  uint32_t length;
  int depth;
  std::string note;  // name of an object, or what is wrong with the chunk
};

// These two do no range check: the caller makes sure that the 2 or 4 bytes lie inside the vector.
// The leading :: picks the pointer versions and not these overloads themselves.
uint16_t Le16(const std::vector<uint8_t>& b, uint64_t p) { return ::Le16(b.data() + p); }
uint32_t Le32(const std::vector<uint8_t>& b, uint64_t p) { return ::Le32(b.data() + p); }

// Where a chunk's sub-chunks begin, for the chunks that have them; 0 if none.
uint64_t ChildrenStart(const std::vector<uint8_t>& b, uint64_t offset, uint16_t id, uint64_t end,
                       std::string& note) {
  using namespace chunk_id;
  // The result can lie past the chunk's end when its fixed data is cut short, so ReadTree compares
  // it with the end before using it. Zero can stand for "none" because sub-chunks begin at least 6
  // bytes after a header.
  uint64_t body = offset + 6;
  switch (id) {
    case kMain:
    case kEditor:
    case kTriangleMesh:
    case kMaterial:
    case kKeyframer:
    case kAmbientLight:
    case kBackgroundColour:
    case kDefaultView:
    case kMaterialAmbient:
    case kMaterialDiffuse:
    case kMaterialSpecular:
    case kMaterialShininess:
    case kMaterialShininessStrength:
    case kMaterialTransparency:
    case kMaterialTextureMap:
      return body;
    case kNamedObject:
    // An object's sub-chunks follow the zero byte of its name; a material name has none. For an
    // object at offset 100 named "Box", body is 106, the zero byte is at 109 and the result is
    // 110. A name with no zero byte is shown up to the chunk's end and gives 0.
    case kMaterialName: {
      uint64_t p = body;
      while (p < end && b[p] != 0) ++p;
      note = "\"" +
             Printable(std::string(b.begin() + static_cast<std::ptrdiff_t>(body),
                                   b.begin() + static_cast<std::ptrdiff_t>(p))) +
             "\"";
      return id == kNamedObject && p < end ? p + 1 : 0;
    }
    case kFaceList:
      if (body + 2 > end) return 0;
      // Skips the 2-byte count and 8 bytes a face, so a list of 12 faces has its sub-chunks 98
      // bytes after body. The face-material chunks are found there.
      return body + 2 + 8ull * Le16(b, body);
    case kLight:
      return body + kLightBytes;
    case kCamera:
      return body + kCameraBytes;
    case kViewportLayout:
      return body + 14;
    // Fixed data ahead of the sub-chunks: near and far planes and densities;
    // the layered fog's floor, ceiling, density and flags; the gradient's midpoint.
    case kFog:
    case kDistanceCue:
    case kLayeredFog:
      return body + 16;
    case kVGradient:
      return body + 4;
    default:
      if (id >= kAmbientNode && id <= kSpotlightNode) return body;  // keyframer nodes
      return 0;
  }
}

// Appends a parent before its sub-chunks, so the nodes come out in file order and can be printed
// straight through with depth as the indent. An accepted chunk is at least 6 bytes long, so p
// moves forward on each pass and the loop ends.
void ReadTree(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end, int depth,
              std::vector<TreeNode>& out) {
  uint64_t p = begin;
  while (p + 6 <= end && out.size() < kMaxTreeNodes) {
    uint16_t id = Le16(b, p);
    uint32_t length = Le32(b, p + 2);
    TreeNode node{p, id, length, depth, ""};
    // Written as a subtraction, which cannot wrap because p is at most end. The faulty chunk is
    // listed and ends this level only: the caller goes on from its own stop, so the parent's
    // siblings are still read.
    if (length < 6 || length > end - p) {
      node.note = length < 6 ? "length below 6: the list of chunks ends here"
                             : "length runs past its parent: the list of chunks ends here";
      out.push_back(node);
      return;
    }
    uint64_t stop = p + length;
    // Must come before push_back, which stores a copy: this call fills in the note with the name.
    uint64_t kids = ChildrenStart(b, p, id, stop, node.note);
    out.push_back(node);
    if (kids != 0 && kids < stop && depth < kMaxDepth) ReadTree(b, kids, stop, depth + 1, out);
    // Goes on from the chunk's stated end and not from where its sub-chunks stopped, so damage
    // inside one chunk does not shift the reading of the next.
    p = stop;
  }
  // With the node limit not reached, the loop leaves at most 5 bytes here, too few for a header.
  if (p < end && out.size() < kMaxTreeNodes) {
    out.push_back({p, 0, 0, depth, std::to_string(end - p) + " bytes that hold no chunk header"});
  }
}

// ---- Output -------------------------------------------------------------------

struct Ranges {
  int16_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// The first vertex sets both ends whatever its values, or the starting zeros would count as a
// point of the model: x from 5 to 9 would be shown as 0 to 9. An empty list gives zeros, so
// callers test the vertex count before they use the result.
Ranges RangesOf(const VertexArray& v) {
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

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string Num(float v) { return ShortestDecimal(v); }

std::string Triple(const float v[3]) {
  return "(" + Num(v[0]) + ", " + Num(v[1]) + ", " + Num(v[2]) + ")";
}

std::string BoxText(const summary::Box& b) {
  if (b.empty) return "no finite coordinates";
  float centre[3];
  // Added as doubles: two singles near the top of their range, such as 3e38 and 3e38, would add up
  // to infinity as a single although their mean is an ordinary number.
  for (int a = 0; a < 3; ++a) centre[a] = static_cast<float>((double{b.lo[a]} + b.hi[a]) / 2);
  return "x " + Num(b.lo[0]) + " .. " + Num(b.hi[0]) + ", y " + Num(b.lo[1]) + " .. " +
         Num(b.hi[1]) + ", z " + Num(b.lo[2]) + " .. " + Num(b.hi[2]) + "; centre " +
         Triple(centre);
}

nlohmann::json BoxJson(const summary::Box& b) {
  if (b.empty) return nullptr;
  nlohmann::json j;
  const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    // Goes through the shortest decimal and back, so that JSON shows 0.7 and not
    // 0.699999988079071, which is what the single gives when widened directly. The other singles
    // in the JSON output take the same way.
    j[axes[a]] = {std::stod(Num(b.lo[a])), std::stod(Num(b.hi[a]))};
  }
  j["centre"] = nlohmann::json::array();
  for (int a = 0; a < 3; ++a) {
    j["centre"].push_back(std::stod(Num(static_cast<float>((double{b.lo[a]} + b.hi[a]) / 2))));
  }
  return j;
}

// What the run's ending means, in words.
std::string HaltText(const WalkRecord& r) {
  switch (r.halt) {
    case LoadHalt::kListCutShort: {
      const bool vertices = r.list == WalkStep::kVertexList;
      const uint32_t got =
          vertices ? VertexList.count - r.verticesBefore : FaceList.count - r.facesBefore;
      std::string what = std::string("the ") + (vertices ? "vertex" : "face") + " list at offset " +
                         std::to_string(r.listAt);
      // Both zero is the state OnHeader sets, before a count has arrived, so the text says that
      // the count itself is missing.
      if (r.announced == 0 && got == 0) return what + " ends before its count: a list cut short";
      return what + " announced " + std::to_string(r.announced) +
             (vertices ? " vertices" : " faces") + " and the file ends after " +
             std::to_string(got) + ": a list cut short";
    }
    case LoadHalt::kLightCutShort:
      return "the light at offset " + std::to_string(r.lastAt) +
             " needs 12 bytes after its header and the file ends first";
    case LoadHalt::kCameraCutShort:
      return "the camera at offset " + std::to_string(r.lastAt) +
             " needs 32 bytes after its header and the file ends first";
    case LoadHalt::kTooManyCoordinates:
      return "a 702nd vertex was due: the vertex list holds 701 (ARRAY_MAXCOORDS 700)";
    case LoadHalt::kTooManyFaces:
      return "a 702nd face was due: the face list holds 701 (ARRAY_MAXFACES 700)";
    case LoadHalt::kTooLargeForWorld: {
      std::string what = "a coordinate divided by the divisor " + ShortestDecimal(r.divisor) +
                         " passes the world's 400 units";
      // The vertex refused is the one after those the list stored.
      const uint32_t k = VertexList.count - r.verticesBefore;
      // The 8 covers the 6-byte header and the 2-byte count, and each vertex takes 12 bytes (three
      // singles): with the list at 1000 and 5 vertices stored, the refused one is at 1068. It may
      // lie beyond the part of the file kept in bytes, and then the message goes without its
      // coordinates.
      const uint64_t at = static_cast<uint64_t>(r.listAt) + 8 + 12ull * k;
      if (at + 12 <= r.bytes.size()) {
        float xyz[3];
        for (int a = 0; a < 3; ++a) xyz[a] = LeSingle(r.bytes.data() + at + 4 * a);
        what += ": vertex " + std::to_string(k) + " of the vertex list at offset " +
                std::to_string(r.listAt) + " is " + Triple(xyz) + " in the file";
      }
      return what;
    }
  }
  return "";
}

const char* HaltName(LoadHalt h) {
  switch (h) {
    case LoadHalt::kListCutShort:
      return "list cut short";
    case LoadHalt::kLightCutShort:
      return "light cut short";
    case LoadHalt::kCameraCutShort:
      return "camera cut short";
    case LoadHalt::kTooManyCoordinates:
      return "too many coordinates";
    case LoadHalt::kTooLargeForWorld:
      return "coordinates too large for world";
    case LoadHalt::kTooManyFaces:
      return "too many faces";
  }
  return "";
}

// Tells the loader's own limits from a file that ends too early. ReportHalt chooses its opening
// words by it.
bool IsLimit(LoadHalt h) {
  return h == LoadHalt::kTooManyCoordinates || h == LoadHalt::kTooManyFaces ||
         h == LoadHalt::kTooLargeForWorld;
}

std::string KeptText(const ObjectKept& o) {
  std::string s = Printable(o.name) + ": " + std::to_string(o.vertices) + " vertices, " +
                  std::to_string(o.faces) + " faces";
  if (o.walks > 1) s += " (walked " + std::to_string(o.walks) + " times)";
  return s;
}

// Lines on what the file holds, each with its indent.
std::vector<std::string> HoldsLines(const summary::FileSummary& s) {
  std::vector<std::string> lines;
  if (!s.mainChunk) return lines;
  for (const summary::ObjectSummary& o : s.objects) {
    std::string head = "  " + Printable(o.name) + ":";
    if (!o.meshes.empty()) {
      head += " " + std::to_string(o.meshes.size()) +
              (o.meshes.size() == 1 ? " mesh, " : " meshes, ") + std::to_string(o.vertices) +
              " vertices, " + std::to_string(o.faces) + " faces";
    }
    // The semicolon is added only when something stands before it, so an object that is just a
    // light reads "Lamp: light at ..." and one with a mesh too reads "... faces; light at ...".
    if (o.light)
      head += std::string(o.meshes.empty() ? "" : ";") + " light at " + Triple(o.lightPosition);
    if (o.camera) {
      head += std::string(o.meshes.empty() && !o.light ? "" : ";") + " camera at " +
              Triple(o.cameraPosition) + ", target " + Triple(o.cameraTarget) + ", bank " +
              Num(o.cameraBank) + ", lens " + Num(o.cameraLens);
    }
    if (o.meshes.empty() && !o.light && !o.camera) head += " nothing the loader reads";
    lines.push_back(head);
    if (!o.meshes.empty()) lines.push_back("    box " + BoxText(o.box));
    for (const summary::MeshSummary& m : o.meshes) {
      if (m.notFinite > 0) {
        lines.push_back("    mesh at " + std::to_string(m.offset) + ": " +
                        std::to_string(m.notFinite) +
                        " vertices with coordinates that are not finite numbers");
      }
      for (const summary::MaterialFaces& mf : m.materials) {
        const std::string name = mf.material.empty() ? "(no name)" : Printable(mf.material);
        lines.push_back("    material " + name + ": " + std::to_string(mf.faces) + " faces");
      }
    }
  }
  lines.push_back("  whole file: " + BoxText(s.box));
  std::string materials;
  for (const std::string& m : s.materials) {
    if (!materials.empty()) materials += ", ";
    materials += Printable(m);
  }
  lines.push_back("  materials: " + (materials.empty() ? std::string("none") : materials));
  lines.push_back(std::string("  keyframer section: ") + (s.keyframer ? "present" : "none"));
  return lines;
}

std::string ObjectNames(const summary::FileSummary& s) {
  std::string names;
  for (const summary::ObjectSummary& o : s.objects) {
    if (!names.empty()) names += ", ";
    names += Printable(o.name);
  }
  return names.empty() ? "none" : names;
}

// Also false for a file with no objects at all; main then reports that nothing matches, and
// ObjectNames supplies "none" as the list.
bool AnySelected(const summary::FileSummary& s, const std::vector<std::string>& selection) {
  for (const summary::ObjectSummary& o : s.objects) {
    if (summary::Selects(selection, o.name)) return true;
  }
  return false;
}

std::string NotModelText(const WalkRecord& r) {
  // The size is tested first because the text below reads the first two bytes.
  if (r.bytes.size() < 6) {
    return "not a 3DS file: " + std::to_string(r.bytes.size()) +
           " bytes, fewer than one chunk header (6)";
  }
  return "not a 3DS file: it begins with chunk id " + Hex4(Le16(r.bytes, 0)) +
         ", not the main chunk 4D4D";
}

// JSON a person can read: an array or object short enough goes on one line
// (so every vertex, face and tree node is one line), the rest one member a line.
void WriteJson(const nlohmann::json& j, std::string& out, int indent) {
  // Every name is escaped before it gets here; should a byte that is not
  // UTF-8 slip through all the same, it is replaced instead of ending the run.
  const std::string flat = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The limit of 100 includes the indent. A vertex such as [12,-5,300] stays on one line, while a
  // long list is opened up and each member is tried again one level deeper. Each level dumps its
  // whole content for this test, so the work grows with the nesting.
  if (!j.is_structured() || flat.size() + indent <= 100 || j.empty()) {
    out += flat;
    return;
  }
  const std::string pad(indent + 1, ' ');
  const bool object = j.is_object();
  out += object ? "{\n" : "[\n";
  size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) {
    out += pad;
    if (object) {
      out +=
          nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out += ": ";
    }
    WriteJson(*it, out, indent + 1);
    out += i + 1 < j.size() ? ",\n" : "\n";
  }
  out += std::string(indent, ' ') + (object ? "}" : "]");
}

// What one run found, for each way of showing it.
// Axes along which the selection spreads in the file but every converted
// coordinate is the same: the divisor flattens the model there.
std::vector<std::string> Collapsed(const summary::FileSummary& s,
                                   const std::vector<std::string>& selection, const Ranges& ranges,
                                   uint16_t count, float divisor) {
  summary::Box box;
  for (const summary::ObjectSummary& o : s.objects) {
    if (summary::Selects(selection, o.name)) box.Add(o.box);
  }
  std::vector<std::string> lines;
  if (count == 0 || box.empty) return lines;
  static const char kAxis[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; ++a) {
    // Both conditions are needed: the converted values are all equal, yet the file's differ. A
    // model that is already flat along an axis in the file is not reported, since the divisor did
    // not flatten it.
    if (ranges.lo[a] != ranges.hi[a] || !(box.lo[a] < box.hi[a])) continue;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%c: the file's %g .. %g all become %d at divisor %s: the model collapses",
                  kAxis[a], static_cast<double>(box.lo[a]), static_cast<double>(box.hi[a]),
                  ranges.lo[a], ShortestDecimal(divisor).c_str());
    lines.push_back(text);
  }
  return lines;
}

// Refers to the options and the record without copying them, so both must outlive it. main creates
// it before the run, and through the reference it sees everything the run puts into the record
// later.
struct Findings {
  Findings(const Options& o, const WalkRecord& w) : options(o), r(w) {}

  const Options& options;
  const WalkRecord& r;
  int exitCode = 0;
  std::string console;  // what the program wrote on its standard output
  std::string shownName;
  summary::FileSummary holds;
  std::vector<TreeNode> tree;
  Ranges ranges;
  bool noMatch = false;
  std::string advice;
  summary::Fit fit;                    // what the launcher's --model would give the program
  std::vector<std::string> collapsed;  // axes whose converted coordinates are all one value

  // An offset with no entry is a chunk that the loader's walk did not act on, for example one
  // inside a chunk it passed over. Entries are collected only with --tree, so the answer has
  // meaning only there.
  std::string ActionOf(uint64_t offset) const {
    auto it = r.actionAt.find(offset);
    return it == r.actionAt.end() ? std::string("not read") : it->second;
  }
};

// Runs the loader on the file as one DOS process; the program's exit code,
// and what it wrote in console.
int RunLoader(const Options& options, WalkRecord& r, std::string& console) {
  pc::reset(pc::ClockMode::kVirtual);
  r.keepActions = options.tree;
  record = &r;
  pc::HostHooks hooks;
  // The hook must be a plain function, so the lambda captures nothing and gets the string through
  // context. The string must live as long as the hook is in place; main passes a member of its own
  // Findings, which lasts until the program ends.
  hooks.console = [](const char* text, size_t length, void* context) {
    static_cast<std::string*>(context)->append(text, length);
  };
  hooks.context = &console;
  pc::setHostHooks(hooks);

  // Uses the loader's own function to make the file name, so the tool opens what the loader would
  // open for the same text. main later compares this name with the one typed to decide whether to
  // mention the added ".3DS".
  const ShortString opened = ModelFileName(MakeShortString(options.file.c_str()));
  r.name.assign(opened.text, opened.length);
  r.divisor = options.divisor;
  InitObjectSelection();
  // ParseArguments leaves between 1 and 10 names, with "*" standing in when none was given, so at
  // least the first slot is written.
  for (size_t i = 0; i < options.select.size(); ++i) {
    ObjectSelection[i] = MakeShortString(options.select[i].c_str());
  }

  const int exitCode = pc::runProgram(LoadEntry, nullptr);
  LoadObserver = nullptr;  // a run that ends inside the loader leaves it set
  return exitCode;
}

// Why the walk did not go through the whole file, and the main chunk's note.
void NoteWalkEnd(WalkRecord& r, const summary::FileSummary& holds) {
  // A run that ended inside a list did not get to OnAfter for it, so the entries read up to there
  // are credited to their object here. This must come before the kept objects are printed.
  if (r.halted) r.FinishList();
  if (r.bytesCut) {
    r.NoteCut("the tool read the file's first " + std::to_string(kMaxFileBytes) +
              " bytes only: the tree and what the file holds cover those");
  }
  if (holds.mainChunk && !holds.cutShort.empty()) r.NoteCut(holds.cutShort);
  if (r.halted) {
    r.NoteCut(std::string("the run ended inside the loader (") + HaltName(r.halt) + ")");
  }
  // The callbacks have no step for walking the main chunk, so its line in the tree gets its action
  // here, at offset 0.
  if (holds.mainChunk)
    r.Note(0, "walked (main level)");
  else
    r.Note(0, "not a main chunk: nothing loaded");
}

nlohmann::json PositionJson(const float v[3]) {
  return {std::stod(Num(v[0])), std::stod(Num(v[1])), std::stod(Num(v[2]))};
}

nlohmann::json ObjectJson(const summary::ObjectSummary& o) {
  using nlohmann::json;
  // Face materials of all the object's meshes go into one flat array, with the mesh's header
  // offset in each entry to tell them apart. The light and camera members exist only when the
  // object has them, while an empty box is written as null.
  json jo = {{"name", Printable(o.name)}, {"offset", o.offset}, {"meshes", o.meshes.size()},
             {"vertices", o.vertices},    {"faces", o.faces},   {"box", BoxJson(o.box)}};
  json materials = json::array();
  for (const summary::MeshSummary& m : o.meshes) {
    for (const summary::MaterialFaces& mf : m.materials) {
      materials.push_back({{"mesh", m.offset},
                           {"material", Printable(mf.material)},
                           {"faces", mf.faces},
                           {"faceNumbers", mf.numbers}});
    }
  }
  jo["faceMaterials"] = materials;
  if (o.light) jo["light"] = {{"position", PositionJson(o.lightPosition)}};
  if (o.camera) {
    jo["camera"] = {{"position", PositionJson(o.cameraPosition)},
                    {"target", PositionJson(o.cameraTarget)},
                    {"bank", std::stod(Num(o.cameraBank))},
                    {"lens", std::stod(Num(o.cameraLens))}};
  }
  return jo;
}

void PrintJson(const Findings& f) {
  using nlohmann::json;
  const WalkRecord& r = f.r;
  std::vector<std::string> escapedSelection;
  for (const std::string& s : f.options.select) escapedSelection.push_back(Printable(s));
  json j;
  j["file"] = f.shownName;
  j["bytes"] = r.fileSize;
  j["divisor"] = std::stod(ShortestDecimal(f.options.divisor));
  j["selection"] = escapedSelection;
  j["ended"] = r.returned ? "returned" : "halted";
  // Null and not false when the run did not return: false is an answer from the loader, and here
  // there was none.
  j["result"] = r.returned ? json(r.result) : json(nullptr);
  j["halt"] =
      r.halted ? json({{"reason", HaltName(r.halt)}, {"detail", HaltText(r)}}) : json(nullptr);
  // Text on the console counts as the program's message only when the run ended inside the loader.
  j["message"] = r.returned || f.console.empty() ? json(nullptr) : json(TrimLine(f.console));
  j["exitCode"] = f.exitCode;
  j["vertexCount"] = VertexList.count;
  j["faceCount"] = FaceList.count;
  if (VertexList.count > 0) {
    const char* axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) j["ranges"][axes[a]] = {f.ranges.lo[a], f.ranges.hi[a]};
  } else {
    j["ranges"] = nullptr;
  }
  j["objectsKept"] = json::array();
  for (const ObjectKept& o : r.kept) {
    j["objectsKept"].push_back({{"name", Printable(o.name)},
                                {"vertices", o.vertices},
                                {"faces", o.faces},
                                {"walks", o.walks}});
  }
  j["walk"] = {{"complete", r.cut.empty()}, {"cut", r.cut}, {"guardSkips", r.skips}};
  j["not3DS"] = f.holds.mainChunk ? json(nullptr) : json(NotModelText(r));
  if (f.noMatch)
    j["noMatch"] = "no object matches the selection; the file's objects: " + ObjectNames(f.holds);
  json objects = json::array();
  for (const summary::ObjectSummary& o : f.holds.objects) objects.push_back(ObjectJson(o));
  json materials = json::array();
  for (const std::string& m : f.holds.materials) materials.push_back(Printable(m));
  j["holds"] = {{"objects", objects},
                {"box", BoxJson(f.holds.box)},
                {"materials", materials},
                {"keyframer", f.holds.keyframer}};
  j["advice"] = f.advice;
  j["collapsed"] = f.collapsed;
  // main computes the fit only for a file with a main chunk. Without one the member is left out,
  // so that default values are not shown as a result.
  if (f.holds.mainChunk) {
    j["fit"] = {{"fitted", f.fit.fitted},
                {"moveBy", {f.fit.offset[0], f.fit.offset[1], f.fit.offset[2]}},
                {"divisor", std::stod(ShortestDecimal(f.fit.divisor))},
                {"line", summary::FitText(f.fit)}};
  }
  j["vertices"] = json::array();
  for (uint16_t i = 0; i < VertexList.count; ++i) {
    const ModelVertex& v = VertexList.entries[i];
    j["vertices"].push_back({v.x, v.y, v.z});
  }
  j["faces"] = json::array();
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& face = FaceList.entries[i];
    j["faces"].push_back({face.a, face.b, face.c});
  }
  if (f.options.tree) {
    j["tree"] = json::array();
    for (const TreeNode& n : f.tree) {
      json node = {{"offset", n.offset},
                   {"id", n.id},
                   {"length", n.length},
                   {"depth", n.depth},
                   {"action", f.ActionOf(n.offset)}};
      if (!n.note.empty()) node["note"] = n.note;
      if (*chunk_id::Name(n.id) != '\0') node["name"] = chunk_id::Name(n.id);
      j["tree"].push_back(node);
    }
  }
  std::string text;
  WriteJson(j, text, 0);
  std::printf("%s\n", text.c_str());
}

void PrintTree(const Findings& f) {
  std::printf("chunk tree of %s (%u bytes%s):\n", f.shownName.c_str(), f.r.fileSize,
              f.r.bytesCut ? ", only the first part read" : "");
  for (const TreeNode& n : f.tree) {
    // The * takes its width from the argument 2 * depth and pads an empty string to it, which
    // makes the indent of two spaces a level.
    std::printf("%*s%04X %-18s at %llu, length %u%s%s: %s\n", 2 * n.depth, "", n.id,
                chunk_id::Name(n.id), static_cast<unsigned long long>(n.offset), n.length,
                n.note.empty() ? "" : " ", n.note.c_str(), f.ActionOf(n.offset).c_str());
  }
  std::printf("\n");
}

// The loader ended the run, as it ends the program: its line (if any) as
// the program shows it, and the program's exit code; the rest on stderr.
void ReportHalt(const Findings& f) {
  const WalkRecord& r = f.r;
  // Written by length and with nothing added, because standard output must hold exactly the
  // program's own bytes. Everything the tool itself has to say goes into why and then to standard
  // error.
  std::fwrite(f.console.data(), 1, f.console.size(), stdout);
  std::string why = "unchained-3ds: " + f.shownName + ": ";
  why += IsLimit(r.halt) ? "the loader stopped at a limit: " : "the run ended inside the loader, ";
  why += HaltText(r) + " (exit code " + std::to_string(f.exitCode) +
         (f.console.empty() ? ", no message" : "") + ")\n";
  why += "  read up to there: " + std::to_string(VertexList.count) + " vertices, " +
         std::to_string(FaceList.count) + " faces\n";
  for (const ObjectKept& o : r.kept) why += "    " + KeptText(o) + "\n";
  why += "  the whole file holds:\n";
  for (const std::string& line : HoldsLines(f.holds)) why += "  " + line + "\n";
  // Cuts the advice into lines to give each one the indent. It counts on each line ending in a
  // newline, as PrintReport does when it prints the same text without adding one.
  for (size_t a = 0, b; a < f.advice.size(); a = b + 1) {
    b = f.advice.find('\n', a);
    why += "  " + f.advice.substr(a, b - a) + "\n";
  }
  if (f.holds.mainChunk) why += "  fit (as unchained --model): " + summary::FitText(f.fit) + "\n";
  std::fputs(why.c_str(), stderr);
}

// Used only for a run that returned; main sends the others to ReportHalt. A file with no main
// chunk still gets the result and the counts, but not the closing part on what the file holds.
void PrintReport(const Findings& f) {
  const WalkRecord& r = f.r;
  std::printf("file: %s (%u bytes)\n", f.shownName.c_str(), r.fileSize);
  if (!f.holds.mainChunk) std::printf("%s\n", NotModelText(r).c_str());
  std::printf("result: %s\n", r.result ? "true" : "false");
  std::printf("vertices: %u\nfaces: %u\n", VertexList.count, FaceList.count);
  if (VertexList.count > 0) {
    const Ranges& g = f.ranges;
    std::printf("x: %d .. %d\ny: %d .. %d\nz: %d .. %d\n", g.lo[0], g.hi[0], g.lo[1], g.hi[1],
                g.lo[2], g.hi[2]);
  }
  for (const std::string& line : f.collapsed) std::printf("warning: %s\n", line.c_str());
  std::printf("divisor: %s\n", ShortestDecimal(f.options.divisor).c_str());
  std::printf("objects kept:%s\n", r.kept.empty() ? " none" : "");
  for (const ObjectKept& o : r.kept) std::printf("  %s\n", KeptText(o).c_str());
  if (f.noMatch) {
    std::printf("no object matches the selection; the file's objects: %s\n",
                ObjectNames(f.holds).c_str());
  }
  if (r.cut.empty()) {
    std::printf("walk: through the whole file\n");
  } else {
    std::printf("walk: cut short\n");
    for (const std::string& c : r.cut) std::printf("  %s\n", c.c_str());
  }
  if (r.skips > 0) {
    std::printf("  the re-walk guard passed over %llu stretches walked before\n",
                static_cast<unsigned long long>(r.skips));
  }
  if (f.holds.mainChunk) {
    std::printf("file holds (raw coordinates, before the divisor):\n");
    for (const std::string& line : HoldsLines(f.holds)) std::printf("%s\n", line.c_str());
    std::printf("%s", f.advice.c_str());
    std::printf("fit (as unchained --model): %s\n", summary::FitText(f.fit).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);

  // A directory named as FILE would become DIR.3DS: say what it is instead.
  struct stat st;
  if (::stat(options.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "unchained-3ds: %s is a directory, not a 3DS file\n",
                 Printable(options.file).c_str());
    return kExitNoFile;
  }

  WalkRecord r;
  Findings f{options, r};
  f.exitCode = RunLoader(options, r, f.console);
  f.shownName = Printable(r.name);
  if (r.openError != pc::err::kNone) {
    std::string why = DosErrorWords(r.openError);
    // The hint is given only when the name opened differs from the one typed, as with "model",
    // which was looked for as "model.3DS".
    if (r.openError == pc::err::kFileNotFound && r.name != options.file) {
      why += "; a name without a dot gets \".3DS\" appended, as the loader does";
    }
    std::fprintf(stderr, "unchained-3ds: cannot open %s: %s\n", f.shownName.c_str(), why.c_str());
    return kExitNoFile;
  }

  f.holds = summary::Summarize(r.bytes.data(), r.bytes.size());
  // Must follow Summarize, whose cutShort and mainChunk it uses, and come before any output, which
  // takes an empty cut list as a complete walk.
  NoteWalkEnd(r, f.holds);
  if (options.tree) ReadTree(r.bytes, 0, r.bytes.size(), 0, f.tree);
  f.ranges = RangesOf(VertexList);
  f.noMatch = f.holds.mainChunk && !AnySelected(f.holds, options.select);
  f.advice = summary::FitAdvice(f.holds, options.select, options.divisor);
  f.collapsed = Collapsed(f.holds, options.select, f.ranges, VertexList.count, options.divisor);
  // Last: the fit's own loads leave the lists as they were, the PC not.
  if (f.holds.mainChunk) f.fit = summary::FitModel(r.bytes, f.holds, options.select);

  // JSON comes first because it covers a returned and a halted run in the same object; the text
  // output splits the two below.
  if (options.json) {
    PrintJson(f);
    return f.exitCode;
  }
  if (options.tree) PrintTree(f);
  // A file that did not open has already left main, so here this means that the run ended inside
  // the loader. The exit code stays the program's in both cases.
  if (!r.returned) {
    ReportHalt(f);
    return f.exitCode;
  }
  PrintReport(f);
  return f.exitCode;
}
