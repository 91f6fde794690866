#!/usr/bin/env python3
"""Re-encrypt or decrypt a column of CSV files on a Dask cluster.

Each input file is one partition: a worker reads it, converts the column's
EncryStrHex values with the corvell package and writes the file of the
same name into the output folder, and beside it NAME.rejects.csv with the
row number (1 for the first row after the header) and the message of each
value that does not read. Those rows keep their value.

A value does not read when the old key refuses it (strictly: a hex text
that does not end on a whole 16-digit block is refused, not cut short) or
when it decrypts to what is not text (no control character but TAB, LF and
CR; --text-check utf-8 wants well-formed UTF-8 too, none checks nothing):
a wrong old key gives values that are not text. With any reject the run
puts no output file in place, unless --skip-rejects is given: the
partitions are written as NAME.part and renamed only when every partition
is done.

The keys are read from their files on the workers, when a partition is
converted: only the files' paths travel in the task graph, never a key.
The input, output and key paths must therefore be the same on every
worker (a shared file system); each worker needs the corvell package.

Usage:

    dask_recrypt.py --column NAME --old-key-file FILE [--new-key-file FILE | --decrypt]
                    [--scheduler ADDRESS | --workers N] [--skip-rejects]
                    [--text-check bytes|utf-8|none] [--encoding ENCODING]
                    OUTPUT_DIR INPUT.csv...

Without --scheduler a LocalCluster of N worker processes (default 4) runs
on this machine; with it, the same code runs on the cluster at ADDRESS
(tcp://host:port). --decrypt writes the texts, decoded with --encoding
(default utf-8), instead of re-encrypting them. Exit status: 0 when every
value was converted, 1 when rows were left unchanged (with --skip-rejects),
2 for a usage error, 3 when the run failed or was refused (no output file
put in place).
"""
import argparse
import csv
import os
import sys

DONE, LEFT_UNCHANGED, USAGE, FAILED = 0, 1, 2, 3


def read_key(path):
    """A key file's bytes, less one trailing line break (as the corvell
    tool reads it)."""
    with open(path, "rb") as f:
        key = f.read()
    for ending in (b"\r\n", b"\n"):
        if key.endswith(ending):
            return key[: -len(ending)]
    return key


def convert_file(path, output_dir, column, old_key_file, new_key_file, text_check, encoding):
    """Converts one file; runs on a worker. Returns (path, rows, rejects)."""
    import pandas
    import corvell

    old_key = read_key(old_key_file)
    new_key = read_key(new_key_file) if new_key_file else None
    frame = pandas.read_csv(path, dtype=str, keep_default_na=False)
    if column not in frame.columns:
        raise KeyError(f"{path}: no column {column!r}")
    # The whole column goes to the library in one call under each key.
    values = list(frame[column])
    texts = corvell.Key(old_key).decrypt_hex_many([v.encode("utf-8") for v in values], strict=True)
    converted, rejects, readable = list(values), [], []
    for i, text in enumerate(texts):
        if isinstance(text, corvell.Error):
            rejects.append((i + 1, str(text)))
        elif text_check != "none" and not corvell.is_text(text, text_check):
            rejects.append((i + 1, corvell.NOT_TEXT_MESSAGE))
        elif new_key is None:
            try:
                converted[i] = text.decode(encoding)
            except UnicodeDecodeError as error:
                rejects.append((i + 1, f"Error: the decrypted value is not {encoding}: {error.reason}"))
        else:
            readable.append(i)
    if new_key is not None:
        ciphers = corvell.Key(new_key).encrypt_hex_many([texts[i] for i in readable])
        for i, cipher in zip(readable, ciphers):
            converted[i] = cipher.decode("ascii")  # a decrypted text never ends in NUL
    frame[column] = converted
    name = os.path.basename(path)
    target = os.path.join(output_dir, name)
    frame.to_csv(target + ".part", index=False)
    with open(target + ".rejects.csv", "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(["row", "message"])
        writer.writerows(rejects)
    return path, len(frame), len(rejects)


def run(client, inputs, output_dir, column, old_key_file, new_key_file=None,
        skip_rejects=False, text_check="bytes", encoding="utf-8"):
    """Converts every input file on the client's cluster; returns the list
    of (path, rows, rejects) and whether the outputs were put in place."""
    names = [os.path.basename(p) for p in inputs]
    if len(set(names)) != len(names):
        raise ValueError("two input files have the same name")
    os.makedirs(output_dir, exist_ok=True)
    paths = [os.path.abspath(p) for p in inputs]
    futures = client.map(convert_file, paths, output_dir=os.path.abspath(output_dir),
                         column=column, old_key_file=os.path.abspath(old_key_file),
                         new_key_file=os.path.abspath(new_key_file) if new_key_file else None,
                         text_check=text_check, encoding=encoding, pure=False)
    results = client.gather(futures)
    rejected = sum(r[2] for r in results)
    placed = rejected == 0 or skip_rejects
    for name in names:
        part = os.path.join(output_dir, name + ".part")
        if placed:
            os.replace(part, os.path.join(output_dir, name))
        else:
            os.remove(part)
    return results, placed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output_dir")
    parser.add_argument("inputs", nargs="+")
    parser.add_argument("--column", required=True)
    parser.add_argument("--old-key-file", required=True)
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--new-key-file")
    target.add_argument("--decrypt", action="store_true")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="the address of a running scheduler")
    where.add_argument("--workers", type=int, default=4, help="LocalCluster worker processes")
    parser.add_argument("--skip-rejects", action="store_true")
    parser.add_argument("--text-check", choices=("bytes", "utf-8", "none"), default="bytes")
    parser.add_argument("--encoding", default="utf-8")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    cluster = None
    try:
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                   worker_dashboard_address="127.0.0.1:0")
            client = Client(cluster)
        try:
            results, placed = run(client, args.inputs, args.output_dir, args.column,
                                  args.old_key_file, args.new_key_file, args.skip_rejects,
                                  args.text_check, args.encoding)
        finally:
            client.close()
    except Exception as error:  # a worker's failure arrives here as itself
        print(f"dask_recrypt: {type(error).__name__}: {error}", file=sys.stderr)
        return FAILED
    finally:
        if cluster is not None:
            cluster.close()
    rows = sum(r[1] for r in results)
    rejected = sum(r[2] for r in results)
    for path, _, count in results:
        if count:
            print(f"{path}: {count} rows do not read, listed in "
                  f"{os.path.join(args.output_dir, os.path.basename(path))}.rejects.csv",
                  file=sys.stderr)
    if not placed:
        print(f"dask_recrypt: {rejected} values do not read: no output file was written",
              file=sys.stderr)
        return FAILED
    print(f"{rows - rejected} converted, {rejected} left unchanged")
    return LEFT_UNCHANGED if rejected else DONE


if __name__ == "__main__":
    sys.exit(main())
