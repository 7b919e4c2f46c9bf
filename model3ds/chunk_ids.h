// Every 3DS chunk identifier the project writes, reads or names, each named
// once: the loader, unchained-3ds, the stored-model generator, the test
// chunk builder and the seed-corpus script (which reads this file) all take
// them from here. Only the first group is acted on by the loader's walk; the
// rest are passed over by their lengths and named for people.
#pragma once

#include <cstdint>

namespace chunk_id {

// ---- The loader's path ------------------------------------------------------
constexpr uint16_t kMain = 0x4D4D;         // first header of the file
constexpr uint16_t kEditor = 0x3D3D;       // 3D editor: objects, materials, settings
constexpr uint16_t kNamedObject = 0x4000;  // zero-terminated name, then sub-chunks
constexpr uint16_t kKeyframer = 0xB000;    // ends the editor level
constexpr uint16_t kTriangleMesh = 0x4100;
constexpr uint16_t kLight = 0x4600;   // position: three singles, then sub-chunks
constexpr uint16_t kCamera = 0x4700;  // position, target, bank, lens: eight singles
constexpr uint16_t kVertexList = 0x4110;
constexpr uint16_t kFaceList = 0x4120;

// ---- Passed over: file and editor settings ----------------------------------
constexpr uint16_t kFileVersion = 0x0002;
constexpr uint16_t kColourFloat = 0x0010;  // three singles
constexpr uint16_t kColourByte = 0x0011;   // three bytes
constexpr uint16_t kColourByteGamma = 0x0012;
constexpr uint16_t kColourFloatGamma = 0x0013;
constexpr uint16_t kPercentInt = 0x0030;
constexpr uint16_t kPercentFloat = 0x0031;
constexpr uint16_t kMasterScale = 0x0100;
constexpr uint16_t kBackgroundColour = 0x1200;
constexpr uint16_t kBackgroundBitmap = 0x1100;
constexpr uint16_t kVGradient = 0x1300;
constexpr uint16_t kLoShadowBias = 0x1400;
constexpr uint16_t kShadowMapSize = 0x1420;
constexpr uint16_t kShadowFilter = 0x1450;
constexpr uint16_t kRayBias = 0x1460;
constexpr uint16_t kOConsts = 0x1500;
constexpr uint16_t kAmbientLight = 0x2100;
constexpr uint16_t kFog = 0x2200;
constexpr uint16_t kFogBackground = 0x2210;
constexpr uint16_t kDistanceCue = 0x2300;
constexpr uint16_t kDistanceCueBackground = 0x2310;
constexpr uint16_t kLayeredFog = 0x2302;
constexpr uint16_t kDefaultView = 0x3000;
constexpr uint16_t kViewCamera = 0x3080;
constexpr uint16_t kViewUser = 0x3070;
constexpr uint16_t kViewFront = 0x3050;
constexpr uint16_t kMeshVersion = 0x3D3E;

// ---- Passed over: inside objects and meshes ---------------------------------
constexpr uint16_t kObjectHidden = 0x4010;
constexpr uint16_t kVertexFlags = 0x4111;
constexpr uint16_t kFaceMaterials = 0x4130;  // material name, count, face numbers
constexpr uint16_t kMappingCoordinates = 0x4140;
constexpr uint16_t kSmoothingGroups = 0x4150;
constexpr uint16_t kLocalAxis = 0x4160;
constexpr uint16_t kMeshColour = 0x4165;
constexpr uint16_t kMeshTextureInfo = 0x4170;
constexpr uint16_t kSpotlight = 0x4610;
constexpr uint16_t kLightOff = 0x4620;
constexpr uint16_t kLightAttenuation = 0x4625;
constexpr uint16_t kCameraRanges = 0x4720;

// ---- Passed over: materials -------------------------------------------------
constexpr uint16_t kMaterial = 0xAFFF;
constexpr uint16_t kMaterialName = 0xA000;
constexpr uint16_t kMaterialAmbient = 0xA010;
constexpr uint16_t kMaterialDiffuse = 0xA020;
constexpr uint16_t kMaterialSpecular = 0xA030;
constexpr uint16_t kMaterialShininess = 0xA040;
constexpr uint16_t kMaterialShininessStrength = 0xA041;
constexpr uint16_t kMaterialTransparency = 0xA050;
constexpr uint16_t kMaterialTwoSided = 0xA081;
constexpr uint16_t kMaterialShading = 0xA100;
constexpr uint16_t kMaterialTextureMap = 0xA200;
constexpr uint16_t kMapFileName = 0xA300;

// ---- Passed over: viewport layouts ------------------------------------------
constexpr uint16_t kViewportLayout = 0x7001;
constexpr uint16_t kViewportData = 0x7011;
constexpr uint16_t kViewportData3 = 0x7012;
constexpr uint16_t kViewportSize = 0x7020;

// ---- Passed over: the keyframer ---------------------------------------------
constexpr uint16_t kAmbientNode = 0xB001;
constexpr uint16_t kObjectNode = 0xB002;
constexpr uint16_t kCameraNode = 0xB003;
constexpr uint16_t kTargetNode = 0xB004;
constexpr uint16_t kLightNode = 0xB005;
constexpr uint16_t kLightTargetNode = 0xB006;
constexpr uint16_t kSpotlightNode = 0xB007;
constexpr uint16_t kKeyframeSegment = 0xB008;
constexpr uint16_t kKeyframeCurrentTime = 0xB009;
constexpr uint16_t kKeyframeHeader = 0xB00A;
constexpr uint16_t kNodeHeader = 0xB010;
constexpr uint16_t kPivot = 0xB013;
constexpr uint16_t kMorphSmooth = 0xB015;
constexpr uint16_t kPositionTrack = 0xB020;
constexpr uint16_t kRotationTrack = 0xB021;
constexpr uint16_t kScaleTrack = 0xB022;
constexpr uint16_t kColourTrack = 0xB025;
constexpr uint16_t kNodeId = 0xB030;

// ---- The levels' id ranges --------------------------------------------------
// The object level walks ids strictly between kNamedObject and this, the mesh
// level ids strictly between kTriangleMesh and this.
constexpr uint16_t kObjectRangeEnd = 0x5000;
constexpr uint16_t kMeshRangeEnd = 0x4200;

// The bytes the loader reads after a light's or a camera's header.
constexpr uint16_t kLightBytes = 12;
constexpr uint16_t kCameraBytes = 32;

// A person's name for the chunk ("" for an id not listed here).
const char* Name(uint16_t id);

}  // namespace chunk_id
