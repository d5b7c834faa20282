#pragma once
// What the program relies on of the deformer plug-in: the type of its node,
// the name of its library file, and the attributes a run sets.

namespace skerrow::session {

inline constexpr const char* kNodeType = "skerrowDeformer";
inline constexpr const char* kPluginFile = "skerrowDeformer.so";
inline constexpr const char* kRestDriver = "rest_affector_mesh";
inline constexpr const char* kDriver = "affector_mesh";
inline constexpr const char* kUseTransform = "use_transform";
inline constexpr const char* kAutoRebind = "autoLoadRest_Positions";
inline constexpr const char* kEnvelope = "envelope";

}  // namespace skerrow::session
