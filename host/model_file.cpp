// --model: reading the user's 3DS file, what it holds, the checks before the
// run and the driver pointed at its bytes.
#include "host/model_file.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "driver/demo.h"
#include "host/printable.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"

namespace host {
namespace {

// ---- What the file holds -----------------------------------------------------
// The loader's walk, levels and end tests as it applies them, run over the
// bytes in memory and over every object (the loader passes over the ones the
// selection skips). A chunk that would send its level backwards ends the
// level, and a cap on headers bounds a hostile file's walk.

constexpr uint64_t kMaxHeaders = 1'000'000;

struct Walk {
  const std::vector<uint8_t>& bytes;
  uint64_t headers = 0;
  ModelSummary summary;

  bool Header(uint32_t at, uint16_t& id, uint32_t& length) {
    if (++headers > kMaxHeaders || uint64_t{at} + 6 > bytes.size()) return false;
    id = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    length = static_cast<uint32_t>(bytes[at + 2]) | static_cast<uint32_t>(bytes[at + 3]) << 8 |
             static_cast<uint32_t>(bytes[at + 4]) << 16 | static_cast<uint32_t>(bytes[at + 5]) << 24;
    return true;
  }
  uint16_t Le16(uint64_t at) const {
    return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
  }

  // Walks one level from at until its end test, a header past the end of
  // the bytes, or a chunk that would send it backwards.
  template <typename Ends, typename Act>
  void Level(uint32_t at, Ends ends, Act act) {
    for (;;) {
      uint16_t id;
      uint32_t length;
      if (!Header(at, id, length) || ends(id)) return;
      act(id, at + 6);
      const uint32_t next = at + length;
      if (length < 6 || next < at) return;
      at = next;
    }
  }

  void Points(uint32_t body, ObjectSummary& object) {
    const auto n = static_cast<int16_t>(Le16(body));
    for (int k = 0; k < n; ++k) {
      const uint64_t at = uint64_t{body} + 2 + 12 * static_cast<uint64_t>(k);
      if (at + 12 > bytes.size()) break;
      ++object.vertices;
      for (int c = 0; c < 3; ++c) {
        const uint64_t p = at + 4 * static_cast<uint64_t>(c);
        const uint32_t bits = static_cast<uint32_t>(bytes[p]) | static_cast<uint32_t>(bytes[p + 1]) << 8 |
                              static_cast<uint32_t>(bytes[p + 2]) << 16 | static_cast<uint32_t>(bytes[p + 3]) << 24;
        const double v = std::fabs(static_cast<double>(std::bit_cast<float>(bits)));
        if (!std::isfinite(v)) ++object.notFinite;
        else if (v > object.largest) object.largest = v;
      }
    }
  }

  void Object(uint32_t body) {
    ObjectSummary object;
    uint32_t at = body;
    while (at < bytes.size() && bytes[at] != 0) {
      if (object.name.size() < 255) object.name += static_cast<char>(bytes[at]);
      ++at;
    }
    ++at;
    Level(at, [](uint16_t id) { return !(id > 0x4000 && id < 0x5000); },
          [&](uint16_t id, uint32_t meshBody) {
            if (id != 0x4100) return;
            Level(meshBody, [](uint16_t sub) { return !(sub > 0x4100 && sub < 0x4200); },
                  [&](uint16_t sub, uint32_t listBody) {
                    if (sub == 0x4110) Points(listBody, object);
                    if (sub == 0x4120) object.faces += Le16(listBody);
                  });
          });
    summary.objects.push_back(object);
  }
};

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return u;
}

// A name as the shell would take it back, quoted where it has to be.
std::string ShellWord(const std::string& name) {
  const std::string p = Printable(name);
  if (!p.empty() && p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.,:+-@%/") ==
                        std::string::npos)
    return p;
  std::string quoted = "'";
  for (char c : p) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

std::string DivisorText(float divisor) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (%08Xh)", static_cast<double>(divisor), std::bit_cast<uint32_t>(divisor));
  return text;
}

double LargestSelected(const ModelSummary& summary) {
  double largest = 0;
  for (const ObjectSummary& o : summary.objects) {
    if (o.selected && o.largest > largest) largest = o.largest;
  }
  return largest;
}

// The single nearest to largest / 376; 0.7 when every coordinate is 0 (any
// divisor fits then) or the quotient is no usable single.
float DefaultDivisor(double largest) {
  const auto d = static_cast<float>(largest / kDefaultLargestConverted);
  return std::isnormal(d) ? d : DIVFACTOR;
}

// ---- The loader's verdict ----------------------------------------------------

struct DryLoad {
  const ModelRun* run = nullptr;
  int copyFd = -1;
  bool opened = false;
  bool returned = false;
  bool result = false;
  int exitCode = 0;  // of the check's process: not 0 when a signal ended it
  std::string console;
};

void SetSelection(const std::vector<std::string>& select, ShortString (&slots)[10]) {
  for (ShortString& s : slots) s = ShortString{};
  if (select.empty()) {
    slots[0] = MakeShortString("*");
    return;
  }
  for (size_t i = 0; i < select.size() && i < 10; ++i) {
    slots[i].length = static_cast<uint8_t>(std::min<size_t>(select[i].size(), 255));
    std::memcpy(slots[i].text, select[i].data(), slots[i].length);
  }
}

// A file that holds the image and has no name anywhere, so that no ending
// of the process (a signal during the check included) can leave a copy of
// the user's model behind: an anonymous memory file where the host has
// them, else a temporary file removed after the check (the page's, in its
// own memory: the page has no signals). name: what to remove, if anything.
int AnonymousCopy(const std::vector<uint8_t>& bytes, std::string& name, std::string& error) {
#if defined(__linux__)
  int fd = ::memfd_create("unchained-model-check", MFD_CLOEXEC);
#else
  char pattern[] = "/tmp/unchained-model-check-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd >= 0) name = pattern;
#endif
  if (fd < 0) {
    error = "cannot make a private copy of the model to check it: " + std::string(std::strerror(errno));
    return -1;
  }
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot make a private copy of the model to check it: " +
              std::string(std::strerror(n < 0 ? errno : ENOSPC));
      ::close(fd);
      if (!name.empty()) ::unlink(name.c_str());
      return -1;
    }
    at += static_cast<size_t>(n);
  }
  return fd;
}

// Loads a private copy of the image with the loader, with the run's
// selection and divisor, in a process of its own on the emulated PC.
bool LoadPrivateCopy(const ModelRun& run, DryLoad& load, std::string& error) {
  load.run = &run;
  std::string copyName;
  load.copyFd = AnonymousCopy(run.bytes, copyName, error);
  if (load.copyFd < 0) return false;
  pc::reset(pc::ClockMode::kVirtual);
  pc::HostHooks hooks;
  hooks.console = [](const char* text, size_t length, void* context) {
    static_cast<DryLoad*>(context)->console.append(text, length);
  };
  hooks.context = &load;
  pc::setHostHooks(hooks);
  load.exitCode = pc::runProgram(
      [](void* context) {
        DryLoad& l = *static_cast<DryLoad*>(context);
        InitObjectSelection();
        SetSelection(l.run->select, ObjectSelection);
        pc::FileChannel file;
        pc::fileAssign(file, "model.3ds");
        if (pc::fileResetHostFile(file, l.copyFd) != pc::err::kNone) return;
        l.opened = true;
        l.result = Load3DSFile(file, l.run->divisor, FaceList, VertexList);
        l.returned = true;
      },
      &load);
  pc::setHostHooks(pc::HostHooks{});
  ::close(load.copyFd);
  load.copyFd = -1;
  if (!copyName.empty()) ::unlink(copyName.c_str());
  if (!load.returned && load.exitCode == 0 && load.console.empty() && !load.opened) {
    error = "cannot open the private copy of the model to check it";
    return false;
  }
  return true;
}

// The objects with their counts, as unchained-3ds lists the ones it keeps.
std::string Holdings(const ModelSummary& summary) {
  const size_t n = summary.objects.size();
  std::string text = std::to_string(n) + (n == 1 ? " object" : " objects");
  for (size_t i = 0; i < n; ++i) {
    const ObjectSummary& o = summary.objects[i];
    text += i == 0 ? ": " : "; ";
    text += Printable(o.name);
    text += ": " + std::to_string(o.vertices) + " vertices, " + std::to_string(o.faces) + " faces";
  }
  return text;
}

}  // namespace

ModelSummary SummariseModel(const std::vector<uint8_t>& bytes, const std::vector<std::string>& select) {
  Walk w{bytes, 0, {}};
  uint16_t id;
  uint32_t length;
  if (w.Header(0, id, length) && id == 0x4D4D) {
    w.summary.mainChunk = true;
    w.Level(6, [](uint16_t) { return false; }, [&](uint16_t mainId, uint32_t editorBody) {
      if (mainId != 0x3D3D) return;
      w.Level(editorBody, [](uint16_t sub) { return sub == 0xB000; }, [&](uint16_t sub, uint32_t objectBody) {
        if (sub == 0x4000) w.Object(objectBody);
      });
    });
  }
  for (ObjectSummary& o : w.summary.objects) {
    if (select.empty()) o.selected = true;
    for (const std::string& name : select) {
      if (name == "*" || Upper(name) == Upper(o.name)) o.selected = true;
    }
  }
  return w.summary;
}

bool PrepareModelRun(ModelRun& run, std::string& notes, std::string& message, int& exitCode) {
  notes.clear();
  run.limitMessage.clear();
  if (run.bytes.size() > kMaxModelBytes) {
    message = run.label + " is over 16 MiB: too large to be a model";
    exitCode = kModelTooLarge;
    return false;
  }
  run.summary = SummariseModel(run.bytes, run.select);
  if (!run.summary.mainChunk) {
    message = run.label + " is no 3DS file: it does not begin with a main chunk (4D4Dh)";
    exitCode = kModelRefused;
    return false;
  }
  bool anySelected = false;
  for (const ObjectSummary& o : run.summary.objects) anySelected = anySelected || o.selected;
  if (!anySelected && !run.select.empty() && !run.summary.objects.empty()) {
    message = "--select names no object of " + run.label + ", which holds " + Holdings(run.summary);
    exitCode = kModelSelectsNothing;
    return false;
  }
  if (!run.divisorGiven) {
    const double largest = LargestSelected(run.summary);
    run.divisor = DefaultDivisor(largest);
    notes = "divisor " + DivisorText(run.divisor) + ": the largest coordinate magnitude of the selected objects, " +
            Number(largest) + ", becomes " + Number(largest / run.divisor) + "\n";
  }

  DryLoad load;
  std::string error;
  if (!LoadPrivateCopy(run, load, error)) {
    message = error;
    exitCode = kModelRefused;
    return false;
  }
  if (load.exitCode != 0) {
    // Only a break or a termination request (a signal) ends the check's
    // process with another code than the loader's 0: the run is not to be.
    message.clear();
    exitCode = load.exitCode;
    return false;
  }
  if (load.returned && !load.result) {
    message = "the loader finds no model in " + run.label + (run.summary.objects.empty() ? ": it holds no object" :
              ": no selected object holds a mesh with vertices and faces that name them; it holds " +
              Holdings(run.summary));
    exitCode = kModelRefused;
    return false;
  }
  if (!load.returned && load.console.empty()) {
    message = "the loader stops in " + run.label + ": a list or chunk of a selected object is cut short";
    exitCode = kModelRefused;
    return false;
  }
  if (!load.returned) {
    run.limitMessage = load.console;
    while (!run.limitMessage.empty() && (run.limitMessage.back() == '\n' || run.limitMessage.back() == '\r'))
      run.limitMessage.pop_back();
  }

  DemoModel.image = run.bytes.data();
  DemoModel.size = static_cast<uint32_t>(run.bytes.size());
  SetSelection(run.select, DemoModel.selection);
  DemoModel.divFactor = run.divisor;
  return true;
}

std::string LimitAdvice(const ModelRun& run) {
  std::string line = run.label + " holds " + Holdings(run.summary) + "; the program takes " +
                     std::to_string(ARRAY_MAXCOORDS + 1) + " vertices and " + std::to_string(ARRAY_MAXFACES + 1) +
                     " faces";
  uint32_t vertices = 0, faces = 0;
  for (const ObjectSummary& o : run.summary.objects) {
    if (!o.selected) continue;
    vertices += o.vertices;
    faces += o.faces;
  }
  double largest = LargestSelected(run.summary);
  if (vertices > ARRAY_MAXCOORDS + 1u || faces > ARRAY_MAXFACES + 1u) {
    // A name keeps every object of that name: objects grouped by name, in
    // file order, taken while they fit, ten names at most.
    struct Group {
      std::string name;
      uint32_t vertices = 0, faces = 0;
      double largest = 0;
    };
    std::vector<Group> groups;
    std::map<std::string, size_t> byName;
    for (const ObjectSummary& o : run.summary.objects) {
      if (o.vertices == 0 && o.faces == 0) continue;
      auto [it, added] = byName.try_emplace(Upper(o.name), groups.size());
      if (added) groups.push_back({o.name});
      Group& g = groups[it->second];
      g.vertices += o.vertices;
      g.faces += o.faces;
      g.largest = std::max(g.largest, o.largest);
    }
    std::string select;
    int names = 0;
    vertices = faces = 0;
    largest = 0;
    for (const Group& g : groups) {
      if (names == 10 || vertices + g.vertices > ARRAY_MAXCOORDS + 1u || faces + g.faces > ARRAY_MAXFACES + 1u)
        continue;
      vertices += g.vertices;
      faces += g.faces;
      largest = std::max(largest, g.largest);
      ++names;
      select += " --select " + ShellWord(g.name);
    }
    if (names == 0) return line + "; no --select fits: no object is small enough";
    line += ";" + select + " would fit (" + std::to_string(vertices) + " vertices, " + std::to_string(faces) +
            " faces)";
    if (!run.divisorGiven) return line;  // the default divisor follows the selection
  }
  uint32_t notFinite = 0;
  for (const ObjectSummary& o : run.summary.objects) notFinite += o.selected ? o.notFinite : 0;
  if (notFinite > 0) {
    return line + "; " + std::to_string(notFinite) + (notFinite == 1 ? " coordinate is" : " coordinates are") +
           " no finite number: no --divisor fits the selected objects";
  }
  if (std::trunc(largest / run.divisor) > kWorldLimit) {
    const float divisor = DefaultDivisor(largest);
    line += (line.back() == ')' ? " with" : std::string(";")) + " --divisor " + Number(divisor) +
            " (the largest coordinate magnitude, " + Number(largest) + ", becomes " + Number(largest / divisor) + ")";
    if (line.find("would fit") == std::string::npos) line += " would fit";
  }
  return line;
}

bool ReadModelFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message, int& exitCode) {
  exitCode = kModelUnreadable;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    message = "cannot read the model file '" + Printable(path) + "': " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    message = "cannot read the model file '" + Printable(path) + "': " +
              (S_ISDIR(st.st_mode) ? std::string("it is a directory") : std::string("it is not a regular file"));
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxModelBytes) {
    message = "the model file '" + Printable(path) + "' is over 16 MiB: too large to be a model";
    exitCode = kModelTooLarge;
    ::close(fd);
    return false;
  }
  bytes.clear();
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message = "cannot read the model file '" + Printable(path) + "': " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > kMaxModelBytes) {  // it grew while being read
      message = "the model file '" + Printable(path) + "' is over 16 MiB: too large to be a model";
      exitCode = kModelTooLarge;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace host
