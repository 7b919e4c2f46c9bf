// The fit of a --model file: its box centred in a copy, and the smallest
// three-digit divisor at which a whole turn, loaded by the system's loader and
// turned by the system's transform, stays on the screen and inside the
// renderer's 16-bit ranges.
#include "summary/fit.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model3ds/lists.h"
#include "model3ds/little_endian.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/tables.h"
#include "render/transform.h"

namespace summary {
namespace {

// The motion repeats after 512 frames: angleZ steps by 4, angleX by 3 and
// angleY by 2 units of a 512-unit turn.
constexpr int kFramesPerTurn = 512;

// Three significant digits are what a person types back with --divisor; the
// candidates are 1.00, 1.01, ..., 9.99 times a power of ten, and index k
// counts them up from 1.00 (index 0), 900 to a decade.
float Candidate(int k) {
  const int decade = k >= 0 ? k / 900 : -((-k + 899) / 900);
  const int mantissa = 100 + (k - 900 * decade);
  char text[32];
  std::snprintf(text, sizeof text, "%de%d", mantissa, decade - 2);
  return std::strtof(text, nullptr);
}

// The first candidate at or above x (x > 0 and finite).
int CandidateAtOrAbove(double x) {
  const int decade = static_cast<int>(std::floor(std::log10(x)));
  int k = 900 * decade + static_cast<int>(std::floor(x / std::pow(10.0, decade) * 100.0)) - 100;
  while (static_cast<double>(Candidate(k)) < x) ++k;
  while (static_cast<double>(Candidate(k - 1)) >= x) --k;
  return k;
}

void SetSelection(const std::vector<std::string>& selection) {
  InitObjectSelection();
  for (size_t i = 0; i < selection.size() && i < 10; ++i) {
    ShortString& slot = ObjectSelection[i];
    slot.length = static_cast<uint8_t>(std::min<size_t>(selection[i].size(), 255));
    std::memcpy(slot.text, selection[i].data(), slot.length);
  }
}

struct LoadContext {
  int fd;
  float divisor;
  const std::vector<std::string>* selection;
  DryLoad* load;
};

bool Finite(const float xyz[3]) {
  return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
}

std::string Short(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v == 0 ? 0.0 : v);  // no "-0"
  return text;
}

}  // namespace

PrivateCopy::PrivateCopy(const std::vector<uint8_t>& bytes) {
  // No name anywhere, so that no ending of the process (a signal during the
  // check included) can leave a copy of the user's model behind: an
  // anonymous memory file where the host has them, else a temporary file
  // removed at once after the loads (the page's, in its own memory).
#if defined(__linux__)
  fd_ = ::memfd_create("unchained-model-check", MFD_CLOEXEC);
#else
  char pattern[] = "/tmp/unchained-model-check-XXXXXX";
  fd_ = ::mkstemp(pattern);
  if (fd_ >= 0) name_ = pattern;
#endif
  if (fd_ < 0) {
    error_ =
        "cannot make a private copy of the model to check it: " + std::string(std::strerror(errno));
    return;
  }
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "cannot make a private copy of the model to check it: " +
               std::string(std::strerror(n < 0 ? errno : ENOSPC));
      ::close(fd_);
      fd_ = -1;
      if (!name_.empty()) ::unlink(name_.c_str());
      name_.clear();
      return;
    }
    at += static_cast<size_t>(n);
  }
}

PrivateCopy::~PrivateCopy() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlink(name_.c_str());
}

DryLoad PrivateCopy::Load(const std::vector<std::string>& selection, float divisor) {
  DryLoad load;
  if (fd_ < 0) {
    load.error = error_;
    return load;
  }
  // The loader's handle is a duplicate and shares the offset with this one.
  ::lseek(fd_, 0, SEEK_SET);
  pc::reset(pc::ClockMode::kVirtual);
  pc::HostHooks hooks;
  hooks.console = [](const char* text, size_t length, void* context) {
    static_cast<DryLoad*>(context)->console.append(text, length);
  };
  hooks.context = &load;
  pc::setHostHooks(hooks);
  LoadContext context{fd_, divisor, &selection, &load};
  load.exitCode = pc::runProgram(
      [](void* c) {
        LoadContext& l = *static_cast<LoadContext*>(c);
        SetSelection(*l.selection);
        pc::FileChannel file;
        pc::fileAssign(file, "model.3ds");
        if (pc::fileResetHostFile(file, l.fd) != pc::err::kNone) return;
        l.load->opened = true;
        l.load->result = Load3DSFile(file, l.divisor, FaceList, VertexList);
        l.load->returned = true;
      },
      &context);
  pc::setHostHooks(pc::HostHooks{});
  if (!load.returned && load.exitCode == 0 && load.console.empty() && !load.opened) {
    load.error = "cannot open the private copy of the model to check it";
  }
  return load;
}

bool WholeTurnFits() {
  BuildSineTable();
  RotationState = RotationStateRec{};
  RotationState.angleY = 128;  // the start values SetupPaletteAndTables gives
  const int count = VertexList.count;
  static int32_t sums[ARRAY_MAXCOORDS + 1][3];
  for (int frame = 0; frame < kFramesPerTurn; ++frame) {
    AdvanceAngles();
    TransformVertices();
    for (int k = 0; k < count; ++k) {
      const ViewVertex& v = ViewVertices[k];
      if (v.screenX < kFitMargin || v.screenX > 319 - kFitMargin || v.screenY < kFitMargin ||
          v.screenY > 199 - kFitMargin)
        return false;
      sums[k][0] = sums[k][1] = sums[k][2] = 0;
    }
    // The shading's face normals enter 16-bit sums that wrap: a face normal
    // cut to 16 bits, or a vertex's sum of 32768 or more in length, turns its
    // shade to noise (the dark patches of a model drawn too large).
    for (int i = 0; i < FaceList.count; ++i) {
      const ModelFace& f = FaceList.entries[i];
      const ViewVertex& a = ViewVertices[f.a];
      const ViewVertex& b = ViewVertices[f.b];
      const ViewVertex& c = ViewVertices[f.c];
      const int32_t e1[3] = {b.screenY - a.screenY, b.screenX - a.screenX, b.depth - a.depth};
      const int32_t e2[3] = {c.screenY - a.screenY, c.screenX - a.screenX, c.depth - a.depth};
      const int32_t n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
      for (int axis = 0; axis < 3; ++axis) {
        if (n[axis] < -32767 || n[axis] > 32767) return false;
        for (uint16_t corner : {f.a, f.b, f.c}) sums[corner][axis] += n[axis];
      }
    }
    for (int k = 0; k < count; ++k) {
      int64_t lengthSquared = 0;
      for (int axis = 0; axis < 3; ++axis) lengthSquared += int64_t{sums[k][axis]} * sums[k][axis];
      if (lengthSquared >= int64_t{32767} * 32767) return false;
    }
  }
  return true;
}

Fit FitModel(const std::vector<uint8_t>& bytes, const FileSummary& s,
             const std::vector<std::string>& selection) {
  Fit fit;
  Box box;
  uint32_t notFinite = 0;
  for (const ObjectSummary& o : s.objects) {
    if (!Selects(selection, o.name)) continue;
    box.Add(o.box);
    for (const MeshSummary& m : o.meshes) notFinite += m.notFinite;
  }
  if (box.empty) {
    fit.why = "no selected object has a finite coordinate";
    return fit;
  }
  for (int axis = 0; axis < 3; ++axis) {
    const double centre = (static_cast<double>(box.lo[axis]) + box.hi[axis]) / 2;
    fit.offset[axis] = static_cast<float>(-centre);
  }
  // Every vertex list the file holds moves by the same offset, as singles;
  // the objects the selection passes over move with the rest.
  fit.copy = bytes;
  double largest = 0;
  for (const ObjectSummary& o : s.objects) {
    for (const MeshSummary& m : o.meshes) {
      for (const PointList& list : m.pointLists) {
        for (uint32_t k = 0; k < list.count; ++k) {
          uint8_t* at = fit.copy.data() + list.at + 12 * static_cast<size_t>(k);
          float xyz[3] = {LeSingle(at), LeSingle(at + 4), LeSingle(at + 8)};
          if (!Finite(xyz)) continue;
          for (int axis = 0; axis < 3; ++axis) {
            xyz[axis] += fit.offset[axis];
            const uint32_t bits = std::bit_cast<uint32_t>(xyz[axis]);
            for (int byte = 0; byte < 4; ++byte)
              at[4 * axis + byte] = static_cast<uint8_t>(bits >> (8 * byte));
            if (Selects(selection, o.name))
              largest = std::max(largest, std::fabs(static_cast<double>(xyz[axis])));
          }
        }
      }
    }
  }
  if (notFinite > 0) {
    fit.why = std::to_string(notFinite) + (notFinite == 1 ? " coordinate is" : " coordinates are") +
              " no finite number";
    fit.divisor = DIVFACTOR;
    return fit;
  }
  if (largest == 0) {
    fit.why = "every coordinate is 0";
    fit.divisor = DIVFACTOR;
    return fit;
  }

  // The loader's lists kept as they were: a tool reports them after the fit.
  static VertexArray vertices;
  static FaceArray faces;
  vertices = VertexList;
  faces = FaceList;
  PrivateCopy copy(fit.copy);
  // The smallest candidate that keeps every coordinate inside the world;
  // the loader has the last word on it.
  int lo = CandidateAtOrAbove(largest / (kWorldLimit + 1));
  fit.divisor = Candidate(lo);
  auto fits = [&](int k) {
    const DryLoad load = copy.Load(selection, Candidate(k));
    if (load.exitCode != 0) fit.exitCode = load.exitCode;
    if (!load.error.empty()) fit.why = load.error;
    if (k == lo && load.exitCode == 0 && !load.returned) {
      fit.why =
          load.console.empty() ? "the loader stops inside a list" : "the loader stops at a limit";
    }
    if (k == lo && load.returned && !load.result) fit.why = "the loader finds no model";
    return load.exitCode == 0 && load.returned && load.result && WholeTurnFits();
  };
  if (fits(lo)) {
    fit.fitted = true;
  } else if (fit.why.empty() && fit.exitCode == 0) {
    // Widen the step a decade at a time until a whole turn fits, then halve
    // the gap; the answer is one that was tried and fitted.
    int hi = lo + 900;
    bool found = false;
    for (int decades = 0; decades < 12 && fit.exitCode == 0 && !found; ++decades) {
      found = fits(hi);
      if (!found) {
        lo = hi;
        hi += 900;
      }
    }
    if (found) {
      while (hi - lo > 1 && fit.exitCode == 0) {
        const int mid = lo + (hi - lo) / 2;
        (fits(mid) ? hi : lo) = mid;
      }
      fit.fitted = fit.exitCode == 0;
      fit.divisor = Candidate(hi);
    } else if (fit.why.empty()) {
      fit.why = "no divisor keeps a whole turn on the screen";
    }
  }
  VertexList = vertices;
  FaceList = faces;
  return fit;
}

std::string FitText(const Fit& fit) {
  std::string text = "centred: moved by (" + Short(fit.offset[0]) + ", " + Short(fit.offset[1]) +
                     ", " + Short(fit.offset[2]) + "); divisor " + ShortestDecimal(fit.divisor);
  return text + (fit.fitted ? " fits a whole turn" : " (not fitted: " + fit.why + ")");
}

}  // namespace summary
