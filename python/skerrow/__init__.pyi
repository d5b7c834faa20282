# Type stubs of the skerrow package, for editors and type checkers.

from os import PathLike
from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, PathLike]
_Points = npt.ArrayLike  # (n, 3) real numbers
_Matrix = Optional[npt.ArrayLike]  # 4x4, row-vector convention

class Error(RuntimeError):
    """A failure of the host or of the deformer node."""

class Smoother:
    """The seam smoothing of one Wrap's geometry, made by Wrap.smoother(faces)."""

    def __call__(
        self, points: _Points, out: Optional[npt.NDArray[np.float64]] = None
    ) -> npt.NDArray[np.float64]: ...
    @property
    def vertex_count(self) -> int: ...
    @property
    def strength(self) -> float: ...
    @property
    def spacing(self) -> float: ...

class Wrap:
    """A geometry bound to a driver mesh by the skerrowDeformer node."""

    def __init__(
        self,
        rest_points: _Points,
        rest_faces: Union[Sequence[Sequence[int]], npt.ArrayLike],
        geometry_points: _Points,
        weights: Optional[npt.ArrayLike] = None,
        envelope: float = 1.0,
        use_transform: bool = True,
        geometry_matrix: _Matrix = None,
        driver_matrix: _Matrix = None,
        rest_driver_matrix: _Matrix = None,
        auto_rebind: bool = False,
        plugin: Optional[_Path] = None,
    ) -> None: ...
    def deform(
        self,
        driver_points: _Points,
        envelope: Optional[float] = None,
        out: Optional[npt.NDArray[np.float64]] = None,
    ) -> npt.NDArray[np.float64]: ...
    def tear_risk(
        self,
        faces: Union[Sequence[Sequence[int]], npt.ArrayLike],
        driver_points: Optional[_Points] = None,
    ) -> npt.NDArray[np.float32]: ...
    def smoother(
        self, faces: Union[Sequence[Sequence[int]], npt.ArrayLike], strength: float = 1.0
    ) -> "Smoother": ...
    @property
    def vertex_count(self) -> int: ...
    @property
    def driver_vertex_count(self) -> int: ...
    @property
    def plugin(self) -> str: ...
    @property
    def envelope(self) -> float: ...
    @property
    def use_transform(self) -> bool: ...
    @property
    def auto_rebind(self) -> bool: ...

class CacheFrames(np.ndarray):
    """Frames of a point cache: a (f, n, 3) float32 array with its timing."""

    format: str
    start: Optional[float]
    rate: Optional[float]
    times: Optional[npt.NDArray[np.float32]]

def read_obj(path: _Path) -> Tuple[npt.NDArray[np.float64], list[npt.NDArray[np.int32]]]: ...
def read_cache(path: _Path) -> CacheFrames: ...
def write_cache(
    path: _Path, frames: npt.ArrayLike, start: float = 1.0, rate: float = 1.0, fps: float = ...
) -> None: ...
def edge_stretch(
    rest_points: _Points,
    faces: Union[Sequence[Sequence[int]], npt.ArrayLike],
    points: _Points,
) -> npt.NDArray[np.float32]: ...
