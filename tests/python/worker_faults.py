"""Storage that fails the way a cluster's workers fail, for the batch tests: `lost://PATH`
reads the local file PATH, except that a file whose name holds "kills-its-worker" ends the
worker process reading it at once (as the kernel's or the nanny's SIGKILL would) and one whose
name holds "storage-fails" fails as a connection reset by the storage's server would, and
`counted://PATH` reads PATH and counts each read in a file beside it."""

import os
import signal

import fsspec
from fsspec.implementations.local import LocalFileSystem

KILLS_ITS_WORKER = "kills-its-worker"
STORAGE_FAILS = "storage-fails"


class LostFileSystem(LocalFileSystem):
    protocol = "lost"

    @classmethod
    def _strip_protocol(cls, path):
        if isinstance(path, str) and path.startswith("lost://"):
            path = path[len("lost://"):]
        return super()._strip_protocol(path)

    def _open(self, path, mode="rb", **kwargs):
        if KILLS_ITS_WORKER in os.path.basename(path):
            os.kill(os.getpid(), signal.SIGKILL)
        if STORAGE_FAILS in os.path.basename(path):
            raise ConnectionResetError(104, "Connection reset by peer")
        return super()._open(path, mode, **kwargs)


class CountedFileSystem(LocalFileSystem):
    protocol = "counted"

    @classmethod
    def _strip_protocol(cls, path):
        if isinstance(path, str) and path.startswith("counted://"):
            path = path[len("counted://"):]
        return super()._strip_protocol(path)

    def _open(self, path, mode="rb", **kwargs):
        with open(path + ".reads", "a") as reads:
            reads.write("x")
        return super()._open(path, mode, **kwargs)


def register():
    fsspec.register_implementation("lost", LostFileSystem, clobber=True)
    fsspec.register_implementation("counted", CountedFileSystem, clobber=True)


class Register:
    """A worker plugin: every worker, those started again after a loss too, knows the storage."""

    name = "worker-faults"

    def setup(self, worker):
        register()
