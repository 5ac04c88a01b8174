"""System calls refused on purpose, for the end-to-end cases that show what
the program does on a system or file system that lacks something: a seccomp
filter for x86-64 Linux, installed in the child before it runs the program
(a preexec function) and kept across exec."""

import ctypes
import errno
import os
import sys

WINDOWS = os.environ.get("PCMTIDY_WINDOWS") == "1"


def need_seccomp(case):
    """Skips `case` where no such filter can be installed."""
    if WINDOWS or os.uname().machine != "x86_64" or not sys.platform.startswith("linux"):
        case.skipTest("refusing O_TMPFILE needs a seccomp filter for x86-64 Linux")


def refuse_calls(*rules):
    """A preexec function: from then on each system call that a rule
    matches fails with the rule's error, as on a system that refuses it. A
    rule is (call number, None or (argument, mask, value), error): the call,
    where the argument's low 32 bits under the mask equal the value. A
    seccomp filter for x86-64 Linux, kept across exec."""
    def install():
        ld, jeq, and_, ret = 0x20, 0x15, 0x54, 0x06  # BPF_LD|W|ABS, JMP|JEQ|K, ALU|AND|K, RET|K
        allow = 0x7FFF0000  # SECCOMP_RET_ALLOW
        program = [(ld, 0, 0, 4), (jeq, 1, 0, 0xC000003E), (ret, 0, 0, allow)]  # x86-64 only
        for number, argument, error in rules:
            refuse = 0x00050000 | error  # SECCOMP_RET_ERRNO
            if argument is None:
                program += [(ld, 0, 0, 0), (jeq, 0, 1, number), (ret, 0, 0, refuse)]
            else:
                index, mask, value = argument
                program += [(ld, 0, 0, 0), (jeq, 0, 4, number), (ld, 0, 0, 16 + 8 * index),
                            (and_, 0, 0, mask), (jeq, 0, 1, value), (ret, 0, 0, refuse)]
        program.append((ret, 0, 0, allow))

        class SockFilter(ctypes.Structure):
            _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                        ("k", ctypes.c_uint32)]

        class SockFprog(ctypes.Structure):
            _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(SockFilter))]

        filters = (SockFilter * len(program))(*[SockFilter(*row) for row in program])
        fprog = SockFprog(len(program), filters)
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(fprog), 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "seccomp")  # PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP
    return install


O_TMPFILE = 0o20000000 | 0o200000
SYS_OPEN, SYS_OPENAT, SYS_MMAP, SYS_FALLOCATE = 2, 257, 9, 285


def refuse_unnamed_files(error):
    """A preexec function: an open() of an unnamed file (O_TMPFILE) fails
    with `error`, as on a file system that has none."""
    return refuse_calls((SYS_OPENAT, (2, O_TMPFILE, O_TMPFILE), error),
                        (SYS_OPEN, (1, O_TMPFILE, O_TMPFILE), error))


def refuse_reservation():
    """A preexec function: reserving a file's room (fallocate) is not
    supported, as on file systems that cannot."""
    return refuse_calls((SYS_FALLOCATE, None, errno.EOPNOTSUPP))


def refuse_file_mappings():
    """A preexec function: no file can be mapped (a shared mapping fails with
    ENODEV, as on a file system without mappings); memory still can."""
    return refuse_calls((SYS_MMAP, (3, 0x01, 0x01), errno.ENODEV))
