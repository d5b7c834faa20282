#pragma once
// The procedural scene of `skerrow demo`: a coarse tube-shaped cage that
// bends and twists over the frames, and a dense rippled tube inside it. Built
// by the shared scene library and handed over as the program's OBJ meshes.

#include <vector>

#include "obj_io.h"
#include "procedural_scene.h"

namespace skerrow::app {

using DemoSizes = scene::DemoSizes;
using DemoScene = scene::DemoSceneOf<ObjMesh>;

DemoScene makeDemoScene(const DemoSizes& sizes = {});

// How far the animation has got at `frame` of `frames` (1-based): 0 at
// rest, 1 at the last frame, easing in and out.
using scene::demoProgress;

// Moves points of the rest pose (x, y, z each) to the pose at `progress`:
// a twist about the axis of up to half a turn, then a bend of up to 120
// degrees about an axis parallel to z.
void poseDemoPoints(const DemoScene& scene, double progress, const std::vector<double>& rest,
                    std::vector<double>* posed);

}  // namespace skerrow::app
