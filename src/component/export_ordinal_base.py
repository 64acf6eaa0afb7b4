#!/usr/bin/env python3
"""Gives a linked DLL's export table ordinal base 1.

lld 14 always writes ordinal base 0, with an empty slot 0 in the export address table before
the first export. This moves the table's start past that slot, sets the base to 1 and lowers
the name ordinals (indices into the address table) by one: every export keeps its ordinal and
its address. Recomputes the image checksum when the file has one. Does nothing to a table that
has no empty slot 0 or whose base is not 0.

    export_ordinal_base.py DLL
"""
import struct
import sys


def rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_size, raw_offset in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"RVA {rva:#x} lies in no section")


def checksum(image, checksum_offset):
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for i in range(0, len(padded), 2):
        if checksum_offset <= i < checksum_offset + 4:
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    section_count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        sys.exit(f"{path}: not a 32-bit image")
    export_rva = struct.unpack_from("<I", image, optional + 96)[0]
    if export_rva == 0:
        return
    sections = []
    for i in range(section_count):
        entry = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", image, entry + 8)
        sections.append((virtual_address, virtual_size, raw_size, raw_offset))

    directory = rva_to_offset(sections, export_rva)
    base, functions, names, functions_rva, _, ordinals_rva = struct.unpack_from(
        "<IIIIII", image, directory + 16)
    first_slot = struct.unpack_from("<I", image, rva_to_offset(sections, functions_rva))[0]
    if base != 0 or functions == 0 or first_slot != 0:
        return
    ordinals = rva_to_offset(sections, ordinals_rva)
    for i in range(names):
        index = struct.unpack_from("<H", image, ordinals + 2 * i)[0]
        if index == 0:
            sys.exit(f"{path}: a name points at the empty slot 0")
        struct.pack_into("<H", image, ordinals + 2 * i, index - 1)
    struct.pack_into("<III", image, directory + 16, 1, functions - 1, names)
    struct.pack_into("<I", image, directory + 28, functions_rva + 4)

    checksum_offset = optional + 64
    if struct.unpack_from("<I", image, checksum_offset)[0] != 0:
        struct.pack_into("<I", image, checksum_offset, checksum(bytes(image), checksum_offset))
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: export_ordinal_base.py DLL")
    main(sys.argv[1])
