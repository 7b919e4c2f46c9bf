// People's names for the chunk identifiers, for tools that show a file.
#include "model3ds/chunk_ids.h"

namespace chunk_id {

namespace {

// Turns a 16-bit chunk identifier into text for people by looking it up in a constant table that
// pairs the header's identifiers with string literals. The lookup walks the table from the top,
// hands back the text of the first row that matches, and falls through to a fixed result when none
// does. Nothing here takes part in loading: the walk's steps are chosen in StepFor from the
// identifiers alone, so changing a text alters only what is shown.
struct NamedId {
  uint16_t id;
  // Points at a string literal, which lives as long as the program, so nobody owns or frees it.
  const char* name;
};

// The rows are not in numeric order (0x4D4D comes before 0x3D3D), so a binary search would miss
// entries. The array takes its size from the rows; an identifier added to the header without a row
// here still compiles but has no name.
constexpr NamedId kNames[] = {
    {kMain, "main"},
    {kEditor, "3D editor"},
    {kNamedObject, "named object"},
    {kKeyframer, "keyframer"},
    {kTriangleMesh, "triangle mesh"},
    {kLight, "light"},
    {kCamera, "camera"},
    {kVertexList, "vertex list"},
    {kFaceList, "face list"},
    {kFileVersion, "file version"},
    {kColourFloat, "colour (floats)"},
    {kColourByte, "colour (bytes)"},
    {kColourByteGamma, "colour (bytes, gamma)"},
    {kColourFloatGamma, "colour (floats, gamma)"},
    {kPercentInt, "percentage (integer)"},
    {kPercentFloat, "percentage (float)"},
    {kMasterScale, "master scale"},
    {kBackgroundColour, "background colour"},
    {kBackgroundBitmap, "background bitmap"},
    {kVGradient, "background gradient"},
    {kLoShadowBias, "shadow bias"},
    {kShadowMapSize, "shadow map size"},
    {kShadowFilter, "shadow filter"},
    {kRayBias, "ray bias"},
    {kOConsts, "planar constants"},
    {kAmbientLight, "ambient light"},
    {kFog, "fog"},
    {kFogBackground, "fog background"},
    {kDistanceCue, "distance cue"},
    {kDistanceCueBackground, "distance cue background"},
    {kLayeredFog, "layered fog"},
    {kDefaultView, "default view"},
    {kViewCamera, "camera view"},
    {kViewUser, "user view"},
    {kViewFront, "front view"},
    {kMeshVersion, "mesh version"},
    {kObjectHidden, "hidden object"},
    {kVertexFlags, "vertex flags"},
    {kFaceMaterials, "face materials"},
    {kMappingCoordinates, "mapping coordinates"},
    {kSmoothingGroups, "smoothing groups"},
    {kLocalAxis, "local axis"},
    {kMeshColour, "mesh colour"},
    {kMeshTextureInfo, "texture info"},
    {kSpotlight, "spotlight"},
    {kLightOff, "light off"},
    {kLightAttenuation, "light attenuation"},
    {kCameraRanges, "camera ranges"},
    {kMaterial, "material"},
    {kMaterialName, "material name"},
    {kMaterialAmbient, "ambient colour"},
    {kMaterialDiffuse, "diffuse colour"},
    {kMaterialSpecular, "specular colour"},
    {kMaterialShininess, "shininess"},
    {kMaterialShininessStrength, "shininess strength"},
    {kMaterialTransparency, "transparency"},
    {kMaterialTwoSided, "two-sided"},
    {kMaterialShading, "shading"},
    {kMaterialTextureMap, "texture map"},
    {kMapFileName, "map file name"},
    {kViewportLayout, "viewport layout"},
    {kViewportData, "viewport"},
    {kViewportData3, "viewport (3)"},
    {kViewportSize, "viewport size"},
    {kAmbientNode, "ambient node"},
    {kObjectNode, "object node"},
    {kCameraNode, "camera node"},
    {kTargetNode, "camera target node"},
    {kLightNode, "light node"},
    {kLightTargetNode, "light target node"},
    {kSpotlightNode, "spotlight node"},
    {kKeyframeSegment, "frame range"},
    {kKeyframeCurrentTime, "current frame"},
    {kKeyframeHeader, "keyframer header"},
    {kNodeHeader, "node header"},
    {kPivot, "pivot"},
    {kMorphSmooth, "morph smoothing"},
    {kPositionTrack, "position track"},
    {kRotationTrack, "rotation track"},
    {kScaleTrack, "scale track"},
    {kColourTrack, "colour track"},
    {kNodeId, "node id"},
};

}  // namespace

const char* Name(uint16_t id) {
  // For 0x4110 the scan passes seven rows and stops at the eighth, "vertex list". If an identifier
  // had two rows, the later one would never be reached.
  for (const NamedId& n : kNames) {
    if (n.id == id) return n.name;
  }
  // Still a valid pointer, not null, for an identifier without a row, such as 0x5000, which is
  // only a range bound.
  return "";
}

}  // namespace chunk_id
