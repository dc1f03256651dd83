#!/usr/bin/env python3
"""Rewrites a package so that its bytes depend on its files alone.

Usage: repack_archive.py PACKAGE SECONDS

A .tar.gz's or .zip's entries go in name order, owned by root (uid and gid
0), each dated SECONDS since 1970 (UTC), with mode 0755 for folders and
programs and 0644 for the rest; the gzip header holds no name and no time;
the zip entries carry no extra fields. A .deb keeps its members and their
order (dpkg wants it), each owned by root, dated SECONDS, mode 0644. The
entries' bytes are as they were.
"""
import gzip
import io
import sys
import tarfile
import time
import zipfile


def mode_of(is_dir, mode):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def repack_tar_gz(path, seconds):
    with tarfile.open(path, "r:gz") as source:
        entries = []
        for member in source.getmembers():
            data = source.extractfile(member).read() if member.isfile() else None
            entries.append((member, data))
    entries.sort(key=lambda entry: entry[0].name)
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member, data in entries:
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = seconds
            member.mode = mode_of(member.isdir(), member.mode)
            member.pax_headers = {}
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0) as packed:
            packed.write(tar.getvalue())


def repack_zip(path, seconds):
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    # A zip's times start in 1980.
    stamp = time.gmtime(max(seconds, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as target:
        for info, data in entries:
            item = zipfile.ZipInfo(info.filename, date_time=stamp)
            item.create_system = 3  # Unix, so that the mode is read
            is_dir = info.is_dir()
            kind = 0o040000 if is_dir else 0o100000
            item.external_attr = (kind | mode_of(is_dir, info.external_attr >> 16)) << 16
            if is_dir:
                item.external_attr |= 0x10  # the MS-DOS folder flag
            item.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            target.writestr(item, data, compresslevel=9)


def repack_deb(path, seconds):
    with open(path, "rb") as source:
        deb = bytearray(source.read())
    if not deb.startswith(b"!<arch>\n"):
        sys.exit("repack_archive.py: not an ar archive: " + path)
    # Each member: a 60-byte header (name 16, time 12, uid 6, gid 6, mode 8,
    # size 10, "`\n"), its bytes, and a line feed that pads it to even.
    at = 8
    while at < len(deb):
        header = deb[at : at + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            sys.exit("repack_archive.py: a damaged member in " + path)
        size = int(header[48:58])
        fields = b"%-12d%-6d%-6d%-8s" % (seconds, 0, 0, b"100644")
        deb[at + 16 : at + 48] = fields
        at += 60 + size + size % 2
    with open(path, "wb") as out:
        out.write(deb)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    path, seconds = sys.argv[1], int(sys.argv[2])
    if path.endswith(".tar.gz"):
        repack_tar_gz(path, seconds)
    elif path.endswith(".zip"):
        repack_zip(path, seconds)
    elif path.endswith(".deb"):
        repack_deb(path, seconds)
    else:
        sys.exit("repack_archive.py: not a .tar.gz, .zip or .deb: " + path)


if __name__ == "__main__":
    main()
