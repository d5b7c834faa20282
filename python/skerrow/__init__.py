"""skerrow: make a dense mesh follow a coarse driver mesh, from Python.

The skerrowDeformer plug-in runs through the host runtime exactly as in the
`skerrow wrap` program (same node, same attributes, same binding), with
numpy arrays in and out.

    import numpy as np, skerrow

    rest, faces = skerrow.read_obj("cage_rest.obj")
    body, _ = skerrow.read_obj("body.obj")
    w = skerrow.Wrap(rest, faces, body)          # binds
    pose, _ = skerrow.read_obj("cage.0001.obj")
    out = w.deform(pose)                         # (n, 3) float64
    skerrow.write_cache("body.pc2", out[None])   # one frame

Contents
    Wrap          a geometry bound to a driver; deform() per driver pose
    Smoother      Wrap.smoother(faces): the seams of each pose smoothed, as
                  `skerrow wrap --smooth` does
    read_obj      an OBJ file as points and faces
    write_cache   frames of points as a .pc2 or .mdd point cache
    read_cache    a .pc2 or .mdd point cache as frames of points
    edge_stretch  each vertex's largest edge stretch in a pose against rest
    CacheFrames   what read_cache returns: frames with their timing
    Error         a failure of the host or of the node
    distributed   frames of one job spread over a Dask cluster (a module
                  run as `python3 -m skerrow.distributed`)

Conventions: points are (n, 3) arrays of anything numpy reads as real
numbers; matrices are 4x4 in row-vector convention (a point transforms as
p @ M, the translation in the last row); faces are lists of 0-based vertex
ids. Bad arguments raise TypeError or ValueError with a message naming the
argument.
"""

import os as _os

import numpy as _np

from . import _layout
from ._skerrow import Error, Smoother, Wrap, edge_stretch, read_obj
from . import _skerrow

__all__ = ["Wrap", "Smoother", "Error", "read_obj", "write_cache", "read_cache", "edge_stretch"]


def _beside(relative):
    here = _os.path.dirname(_os.path.abspath(__file__))
    return _os.path.normpath(_os.path.join(here, relative))


def _default_plugin():
    """The plug-in built or installed with this package."""
    return _beside(_layout.PLUGIN)


def _default_program():
    """The skerrow program built or installed with this package."""
    return _beside(_layout.PROGRAM)


class CacheFrames(_np.ndarray):
    """Frames of a point cache: a (f, n, 3) float32 array with its timing.

    format  "pc2" or "mdd"
    start   PC2: the frame of the first sample (None for MDD)
    rate    PC2: frames from one sample to the next (None for MDD)
    times   MDD: (f,) float32 time of each frame in seconds (None for PC2)
    """

    def __array_finalize__(self, obj):
        self.format = getattr(obj, "format", None)
        self.start = getattr(obj, "start", None)
        self.rate = getattr(obj, "rate", None)
        self.times = getattr(obj, "times", None)


def read_cache(path):
    """read_cache(path) -> CacheFrames

    Reads a point cache, .pc2 or .mdd by the file name's extension, with the
    skerrow program's own reader. Returns the frames as a (f, n, 3) float32
    array that also carries .format, and .start and .rate (PC2) or .times
    (MDD). A missing file raises FileNotFoundError, one that is not a
    regular file (a FIFO, a device) OSError; a bad cache (wrong
    signature or version, truncated, counts that do not fit the size,
    non-finite values) raises ValueError naming the file and the fault.
    """
    fields = _skerrow._read_cache(path)
    frames = fields["frames"].view(CacheFrames)
    frames.format = fields["format"]
    frames.start = fields.get("start")
    frames.rate = fields.get("rate")
    frames.times = fields.get("times")
    return frames


def write_cache(path, frames, start=1.0, rate=1.0, fps=_skerrow._DEFAULT_FPS):
    """write_cache(path, frames, start=1.0, rate=1.0, fps=%g)

    Writes frames of points, a (f, n, 3) array with f and n at least 1, as a
    point cache: PC2 or MDD by the file name's extension (.pc2, .mdd). Frame
    k stands for frame start + k * rate: PC2 stores start and rate, MDD
    stores each frame's time, (start + k * rate) / fps seconds; each must be
    finite as float32. Points are rounded to float32;
    values that are not finite as float32 raise ValueError. The file is
    replaced whole or not at all (a temporary file renamed over it), and only
    a regular file is ever replaced.
    """
    _skerrow._write_cache(path, frames, float(start), float(rate), float(fps))


if write_cache.__doc__:  # None under python -OO
    write_cache.__doc__ = write_cache.__doc__ % _skerrow._DEFAULT_FPS
