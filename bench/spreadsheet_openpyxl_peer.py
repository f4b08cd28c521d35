"""Times python3-openpyxl's read-only load of what the spreadsheet preview shows.

Usage: spreadsheet_openpyxl_peer.py WORKBOOK REPEATS
Prints "ms <best processor milliseconds of one load>" (a load that raises counts too: "failed" follows),
or "skip <why>" when openpyxl cannot be imported.
"""
import sys
import time

try:
    import openpyxl
except ImportError as error:
    print("skip", error)
    sys.exit(0)

MAX_SHEETS, MAX_ROWS, MAX_COLUMNS = 20, 500, 50


def load(path):
    workbook = openpyxl.load_workbook(path, read_only=True, data_only=True)
    try:
        cells = 0
        for sheet in workbook.worksheets[:MAX_SHEETS]:
            for row in sheet.iter_rows(max_row=MAX_ROWS, max_col=MAX_COLUMNS, values_only=True):
                cells += len(row)
        return cells
    finally:
        workbook.close()


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    best, failed = None, False
    for _ in range(repeats):
        start = time.process_time()
        try:
            load(path)
        except Exception:  # a refused or broken file still costs what it cost
            failed = True
        elapsed = (time.process_time() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    print("ms", best, "failed" if failed else "")


main()
