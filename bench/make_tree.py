#!/usr/bin/env python3
"""Builds a deterministic synthetic folder tree for scan benchmarks.

    make_tree.py [--entries N] [--seed S] [--depth D] [--allocate BYTES] [--replace] DIR

About N entries (folders, files and symbolic links, DIR included), at most D levels below DIR.
The same arguments always give the same names, shapes, sizes and times. The tree costs little
disk: most files are empty or sparse (a length without data blocks), a few hold a handful of bytes.

Shape. Every folder is given a number of entries to hold below it and spends it in one of three
ways, roughly as real disks do:
  plain       a handful of files (median about 8) and 2 to 12 subfolders
  media       500 to 4,000 files and one or two subfolders (photo folders, caches, mail)
  packages    50 to 300 subfolders holding a few files each (dependency folders, object stores)
The rest of a folder's number is shared among its subfolders with heavy-tailed weights, so a few
subtrees are huge and most are small. Names are 8 to 40 bytes for files and 3 to 20 for folders.
A summary with the counts goes to stdout and to DIR.json beside DIR.

With --allocate BYTES the files that would be sparse get their blocks (fallocate, nothing is
written) until BYTES are taken, so that a scan, which counts occupied blocks as du does, sees a
disk of real sizes: a home-like fixture for the treemap rather than for the walk.
"""
import argparse
import json
import os
import random
import shutil
import sys

SYLLABLES = ("ka ri to mo ne su la vi de po an el or un is ba co fe gu hi "
             "jo ku me na pi qu ro se ti vu xa yo ze").split()
STEMS = ("app data view main util model store index layout theme cache build image draft "
         "notes report photo track album video mail user chart table query event frame "
         "vendor plugin module bundle asset font icon style script test spec bench").split()
EXTENSIONS = (".js .ts .json .py .c .h .cpp .go .rs .md .txt .html .css .png .jpg .svg .o "
              ".so .log .xml .yaml .lock .gz .pdf .mp3 .zip .map .dat").split() + [""]
FOLDER_WORDS = ("src lib bin docs test build dist out assets img static public node_modules "
                "packages internal api core utils components pages config scripts tools data "
                "cache tmp logs Downloads Documents Pictures Music Movies Desktop projects "
                "archive backups photos objects refs modules plugins themes Library").split()
NOW = 1_733_000_000  # fixed so that times do not depend on the day of the run


def file_name(rng, media):
    if media == "camera":
        return "DSC_%05d_%04d%02d%02d.%s" % (rng.randrange(100000), rng.randint(2010, 2024),
                                             rng.randint(1, 12), rng.randint(1, 28),
                                             rng.choice(("jpg", "raw", "heic", "mov")))
    if media == "hash":
        return "%032x" % rng.getrandbits(128) if rng.random() < 0.5 else "%016x.obj" % rng.getrandbits(64)
    target = rng.randint(8, 40)
    ext = rng.choice(EXTENSIONS)
    name = rng.choice(STEMS)
    joiner = rng.choice(("_", "-", ".", ""))
    while len(name) + len(ext) < target:
        name += joiner + (rng.choice(STEMS) if rng.random() < 0.6 else "".join(
            rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3))))
    return (name[: 40 - len(ext)] + ext)[:40]


def folder_name(rng):
    name = rng.choice(FOLDER_WORDS)
    if rng.random() < 0.4:
        name += rng.choice(("-", "_", ".")) + "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3)))
    elif rng.random() < 0.15:
        name += "-%d.%d" % (rng.randint(0, 9), rng.randint(0, 40))
    return name[:20]


def weights_split(rng, total, parts):
    """Shares `total` among `parts` with lognormal weights; every share is at least 0."""
    w = [rng.lognormvariate(0, 1.4) for _ in range(parts)]
    s = sum(w)
    shares = [int(total * x / s) for x in w]
    shares[rng.randrange(parts)] += total - sum(shares)
    return shares


def plan(rng, budget, depth, max_depth):
    """(style, file count, subfolder budgets) for a folder holding `budget` entries below it."""
    if budget <= 0:
        return "empty", 0, []
    if depth >= max_depth or budget < rng.randint(6, 30):
        return "leaf", min(budget, 4000), []
    roll = rng.random()
    if depth > 0 and roll < 0.08 and budget > 800:
        files = rng.randint(500, min(4000, budget))
        subs = min(rng.randint(1, 2), budget - files)
        return "media", files, weights_split(rng, budget - files - subs, subs) if subs else []
    if depth > 0 and roll < 0.12 and budget > 400:
        subs = rng.randint(50, min(300, budget // 4))
        files = rng.randint(0, 3)
        return "packages", files, weights_split(rng, budget - files - subs, subs)
    files = min(int(rng.lognormvariate(2.1, 0.9)), budget - 1, 3000)
    levels_left = max(1.0, max_depth - depth - 1)
    subs = int((budget - files) ** (1.0 / levels_left) * rng.uniform(0.6, 1.3)) + rng.randint(0, 3)
    subs = max(2 if depth == 0 else 1, min(subs, 12 if depth > 0 else 24, budget - files))
    return "plain", files, weights_split(rng, budget - files - subs, subs)


def make_file(rng, dir_fd, name, counts, previous, allocate):
    if rng.random() < 0.003:
        os.symlink(rng.choice((previous or "..", "..", "gone-" + name)), name, dir_fd=dir_fd)
        counts["symlinks"] += 1
        return
    counts["files"] += 1
    roll = rng.random()
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    if roll < 0.40:
        counts["empty_files"] += 1
    elif roll < 0.90:
        length = min(int(rng.lognormvariate(9.0, 2.0)), 1 << 33)
        if length > 0 and counts["allocated_bytes"] + length <= allocate:
            os.posix_fallocate(fd, 0, length)
            counts["allocated_files"] += 1
            counts["allocated_bytes"] += length
        else:
            os.ftruncate(fd, length)
            counts["sparse_files"] += 1
        counts["apparent_bytes"] += length
    else:
        data = b"%d" % rng.getrandbits(64)
        os.write(fd, data[: rng.randint(1, len(data))])
        counts["small_files"] += 1
    os.close(fd)
    when = NOW - int(rng.random() ** 2 * 4 * 365 * 86400)
    os.utime(name, (when, when), dir_fd=dir_fd)


def build(root, entries, seed, max_depth, allocate=0):
    rng = random.Random(seed)
    counts = dict(dirs=1, files=0, symlinks=0, empty_files=0, sparse_files=0, small_files=0,
                  allocated_files=0, allocated_bytes=0, apparent_bytes=0, name_bytes=0, deepest=0,
                  widest=0)
    os.mkdir(root)
    stack = [(os.open(root, os.O_RDONLY | os.O_DIRECTORY), entries - 1, 0)]
    while stack:
        dir_fd, budget, depth = stack.pop()
        style, files, subs = plan(rng, budget, depth, max_depth)
        counts["deepest"] = max(counts["deepest"], depth)
        counts["widest"] = max(counts["widest"], files + len(subs))
        media = rng.choice(("camera", "hash")) if style == "media" else "words"
        used = set()
        previous = None
        for _ in range(files):
            name = file_name(rng, media)
            while name in used:
                name = name[:30] + "~%d" % rng.randrange(1000)
            used.add(name)
            counts["name_bytes"] += len(name)
            make_file(rng, dir_fd, name, counts, previous, allocate)
            previous = name
        for share in subs:
            name = folder_name(rng)
            while name in used:
                name = name[:14] + "-%d" % rng.randrange(10000)
            used.add(name)
            counts["name_bytes"] += len(name)
            os.mkdir(name, 0o755, dir_fd=dir_fd)
            counts["dirs"] += 1
            stack.append((os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=dir_fd), share, depth + 1))
        os.close(dir_fd)
    counts["entries"] = counts["dirs"] + counts["files"] + counts["symlinks"]
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir")
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--depth", type=int, default=10)
    parser.add_argument("--replace", action="store_true", help="remove DIR first when it exists")
    parser.add_argument("--allocate", type=int, default=0, metavar="BYTES",
                        help="give files real blocks until BYTES are taken (default 0: sparse)")
    args = parser.parse_args()
    root = os.path.abspath(args.dir)
    if os.path.lexists(root):
        if not args.replace:
            sys.exit("%s exists; pass --replace to build it again" % root)
        shutil.rmtree(root)
    counts = build(root, args.entries, args.seed, args.depth, args.allocate)
    counts.update(root=root, seed=args.seed, requested_entries=args.entries, depth_limit=args.depth)
    with open(root + ".json", "w") as out:
        json.dump(counts, out, indent=1, sort_keys=True)
    print(json.dumps(counts, sort_keys=True))


if __name__ == "__main__":
    main()
