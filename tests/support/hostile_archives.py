#!/usr/bin/env python3
"""Writes the hostile-archive corpus: one archive per case, each trying one way out of the
bundle "Pendrel.app" or one way around the extraction's rules.

usage: hostile_archives.py [--tar] OUTPUT_FOLDER

Each case becomes CASE.tar.gz (with --tar: CASE.tar, the bare tar payloads only, as seeds for
the fuzzer). Python's tarfile writes the headers, or raw header bytes where it cannot express
the case. "outside" in a name or link target means the folder beside the extraction target.
"""
import gzip
import io
import os
import subprocess
import sys
import tempfile
import tarfile
import zlib

B = "Pendrel.app"


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link="", pax=None, size=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = 1700000000
    info.linkname = link
    info.size = len(data) if size is None else size
    if pax:
        info.pax_headers = dict(pax)
    return info, data


def d(name, mode=0o755, **extra):
    return entry(name, tarfile.DIRTYPE, mode=mode, **extra)


def f(name, data=b"data\n", mode=0o644, **extra):
    return entry(name, tarfile.REGTYPE, data=data, mode=mode, **extra)


def l(name, target, **extra):
    return entry(name, tarfile.SYMTYPE, link=target, mode=0o777, **extra)


def tar_bytes(entries, form=tarfile.PAX_FORMAT):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as archive:
        for info, data in entries:
            archive.addfile(info, io.BytesIO(data) if info.size else None)
    return out.getvalue()


def gz(payload):
    return gzip.compress(payload, mtime=0)


# Tar payloads: refused by the entry rules or by the tar reader.
TAR_CASES = {
    "dotdot": lambda: tar_bytes([d(B), f(B + "/../outside/evil")]),
    "dot_component": lambda: tar_bytes([d(B), f(B + "/./x")]),
    "leading_dot": lambda: tar_bytes([f("./" + B + "/x")]),
    "absolute": lambda: tar_bytes([f("/" + B + "/x")]),
    "backslash": lambda: tar_bytes([d(B), f(B + "\\..\\..\\outside\\evil")]),
    "other_bundle": lambda: tar_bytes([f("Other.app/x")]),
    "case_differs": lambda: tar_bytes([f("pendrel.app/x")]),
    "pax_path_escape": lambda: tar_bytes([d(B), f(B + "/ok", pax={"path": B + "/../outside/evil"})]),
    "pax_path_nul": lambda: tar_bytes([d(B), f(B + "/ok", pax={"path": B + "/a\x00/../../outside/evil"})]),
    "pax_linkpath_escape": lambda: tar_bytes([d(B), l(B + "/l", "ok", pax={"linkpath": "../../outside"})]),
    "gnu_longname_escape": lambda: tar_bytes([d(B), f(B + "/" + "a" * 120 + "/../../../outside/evil")],
                                             tarfile.GNU_FORMAT),
    "gnu_longlink_escape": lambda: tar_bytes([d(B), l(B + "/l", "../" * 60 + "outside")], tarfile.GNU_FORMAT),
    "pax_size_disagrees": lambda: tar_bytes([d(B), f(B + "/x", data=b"x" * 10, pax={"size": "100000"})]),
    "link_escape": lambda: tar_bytes([d(B), l(B + "/l", "../../outside")]),
    "link_through_root": lambda: tar_bytes([d(B), d(B + "/a"), l(B + "/a/l", "../../" + B + "/x")]),
    "link_chain_write": lambda: tar_bytes([d(B), l(B + "/cur", "."), l(B + "/par", "cur/.."),
                                           f(B + "/par/outside/evil")]),
    "link_chain_escape": lambda: tar_bytes([d(B), l(B + "/cur", "."), l(B + "/par", "cur/..")]),
    "link_then_write": lambda: tar_bytes([d(B), d(B + "/Contents"), l(B + "/Contents/Lib", "."),
                                          f(B + "/Contents/Lib/x")]),
    "directory_over_link": lambda: tar_bytes([d(B), l(B + "/cur", "."), l(B + "/par", "cur/.."),
                                              d(B + "/par", mode=0o777)]),
    "directory_below_link": lambda: tar_bytes([d(B), l(B + "/cur", "."), l(B + "/par", "cur/.."),
                                               d(B + "/par/outside", mode=0o777)]),
    "link_as_root": lambda: tar_bytes([l(B, "Contents")]),
    "hard_link": lambda: tar_bytes([d(B), f(B + "/a"), entry(B + "/h", tarfile.LNKTYPE, link=B + "/a")]),
    "char_device": lambda: tar_bytes([d(B), entry(B + "/c", tarfile.CHRTYPE)]),
    "block_device": lambda: tar_bytes([d(B), entry(B + "/b", tarfile.BLKTYPE)]),
    "fifo": lambda: tar_bytes([d(B), entry(B + "/p", tarfile.FIFOTYPE)]),
    "contiguous": lambda: tar_bytes([d(B), entry(B + "/c", tarfile.CONTTYPE, data=b"contiguous\n")]),
    "unknown_type": lambda: tar_bytes([d(B), entry(B + "/u", b"Z", data=b"unknown\n")]),
    "pax_unknown_type": lambda: tar_bytes([d(B), entry(B + "/" + "u" * 120, b"Z", data=b"unknown\n")]),
    "gnu_sparse_type": lambda: tar_bytes([d(B), entry(B + "/s", tarfile.GNUTYPE_SPARSE, data=b"")]),
    "nfc_nfd_duplicate": lambda: tar_bytes([d(B), f(B + "/\u00e9"), f(B + "/e\u0301")]),
    "double_slash_duplicate": lambda: tar_bytes([d(B), d(B + "/a"), d(B + "//a/")]),
    "file_then_child": lambda: tar_bytes([d(B), f(B + "/a"), f(B + "/a/b")]),
    # With a cap of 1 MiB: two files of 600,000 bytes.
    "sizes_past_cap": lambda: tar_bytes([d(B), f(B + "/a", b"a" * 600000), f(B + "/b", b"b" * 600000)]),
    "pax_size_past_cap": lambda: tar_bytes([d(B), f(B + "/x", data=b"x" * 10, pax={"size": str(1 << 33)})]),
    "pax_sparse": lambda: pax_sparse(),
    "truncated_tar": lambda: tar_bytes([d(B), f(B + "/a", b"a" * 3000)])[:512 * 4],
}


def pax_sparse():
    # GNU tar's pax sparse format: a megabyte of hole stored as a map and no data.
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, B))
        with open(os.path.join(folder, B, "sparse"), "wb") as out:
            out.truncate(1 << 20)
        return subprocess.run(["tar", "-C", folder, "--sparse", "--format=posix", "-cf", "-", B],
                              check=True, stdout=subprocess.PIPE).stdout


def gzip_bomb():
    # 16 MiB of zeros compress to a few kilobytes.
    return gz(tar_bytes([d(B), f(B + "/zeros", bytes(16 << 20))]))


def truncated_gzip():
    whole = gz(tar_bytes([d(B), f(B + "/a", os.urandom(20000))]))
    return whole[: len(whole) // 2]


def bad_crc():
    whole = bytearray(gz(tar_bytes([d(B), f(B + "/a")])))
    whole[-8] ^= 0xFF
    return bytes(whole)


def bad_length():
    whole = bytearray(gz(tar_bytes([d(B), f(B + "/a")])))
    whole[-4] ^= 0x01
    return bytes(whole)


def bad_header_crc():
    # FHCRC set, with a header CRC-16 that does not match the header.
    whole = gz(tar_bytes([d(B), f(B + "/a")]))
    header = bytearray(whole[:10])
    header[3] |= 0x02
    check = (zlib.crc32(bytes(header)) & 0xFFFF) ^ 0xFFFF
    return bytes(header) + check.to_bytes(2, "little") + whole[10:]


def reserved_flag():
    whole = bytearray(gz(tar_bytes([d(B), f(B + "/a")])))
    whole[3] |= 0x20
    return bytes(whole)


def nested_gzip():
    # The payload is itself a gzip file: the reader reads tar only and never unpacks it.
    return gz(gz(tar_bytes([d(B), f(B + "/a")])))


def not_gzip():
    return tar_bytes([d(B), f(B + "/a")])


def zlib_wrapper():
    return zlib.compress(tar_bytes([d(B), f(B + "/a")]))


# Whole archives: refused by the decoder or by the cap on the decoded size.
GZIP_CASES = {
    "gzip_bomb": gzip_bomb,
    "truncated_gzip": truncated_gzip,
    "bad_crc": bad_crc,
    "bad_length": bad_length,
    "bad_header_crc": bad_header_crc,
    "reserved_flag": reserved_flag,
    "nested_gzip": nested_gzip,
    "not_gzip": not_gzip,
    "zlib_wrapper": zlib_wrapper,
}


def main():
    bare = sys.argv[1] == "--tar"
    folder = sys.argv[-1]
    os.makedirs(folder, exist_ok=True)
    for name, make in TAR_CASES.items():
        payload = make()
        with open(os.path.join(folder, name + (".tar" if bare else ".tar.gz")), "wb") as out:
            out.write(payload if bare else gz(payload))
    if not bare:
        for name, make in GZIP_CASES.items():
            with open(os.path.join(folder, name + ".tar.gz"), "wb") as out:
                out.write(make())


if __name__ == "__main__":
    main()
