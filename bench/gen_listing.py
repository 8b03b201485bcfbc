#!/usr/bin/env python3
"""Writes a mainframe-style print listing: gen_listing.py LINES PATH [SEED].

Pages of 58 to 64 lines ended by a form feed, each with a page header
(installation, report name, run date, page number), a title line, column
heads and a rule, then detail lines (account numbers, names, branch codes,
dates, amounts with signs), blank lines, subtotals and the odd remark. Lines
are at most 132 columns, trailing blanks trimmed as a spooler writes them;
the page header's rule is exactly 132 columns wide. The text varies (names
built from syllables, amounts of many digits) so that it compresses about as
well as a real listing, not as well as a few repeated words."""
import random
import sys

lines_wanted = int(sys.argv[1])
path = sys.argv[2]
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)

SYL = ["AB", "AL", "AN", "AR", "BER", "BRA", "CA", "CHO", "DA", "DEN", "EL", "ER", "FEL", "GAR", "GO",
       "HAN", "HEL", "IN", "IS", "JO", "KA", "KER", "LA", "LIN", "LO", "MAR", "ME", "MON", "NA", "NI",
       "OL", "OR", "PE", "PRA", "QUI", "RA", "REN", "RO", "SA", "SEN", "SO", "TA", "TER", "TO", "UL",
       "VA", "VER", "WAL", "WI", "ZA"]
TOWNS = ["NORTHFIELD", "EASTBROOK", "WESTHAVEN", "SOUTHPORT", "MIDVALE", "LAKESIDE", "HILLCREST",
         "RIVERTON", "OAKDALE", "FAIRVIEW", "GREENWOOD", "KINGSTON", "BAYSIDE", "STONEBRIDGE"]
REMARKS = ["OVERDUE", "CREDIT HOLD", "REVIEW", "NEW ACCOUNT", "CLOSED", "TRANSFERRED", "DISPUTED",
           "STANDING ORD.", "INTEREST ADJ", ""]


def name():
    first = "".join(rng.choice(SYL) for _ in range(rng.randint(1, 3)))
    last = "".join(rng.choice(SYL) for _ in range(rng.randint(2, 4)))
    return (last + ", " + first)[:22]


def amount(scale):
    v = rng.random() ** 3 * scale
    if rng.random() < 0.08:
        v = -v
    s = f"{abs(v):,.2f}"
    return s + ("-" if v < 0 else " ")


def date():
    return f"{rng.randint(1, 28):02d}.{rng.randint(1, 12):02d}.20{rng.randint(19, 26):02d}"


HEAD = ("ACCOUNT    CUSTOMER NAME          BRANCH     OPENED     LAST ACTIVITY"
        "          DEBIT          CREDIT          BALANCE  REMARK")
RULE = "-" * 132

out = open(path, "wb", buffering=1 << 20)
written = 0
page = 0
account = 100000
run_date = "23.12.2026"
while written < lines_wanted:
    page += 1
    body = rng.randint(58, 64)
    report = rng.choice(["ACCOUNT BALANCES BY BRANCH", "TRIAL BALANCE", "CUSTOMER LEDGER"])
    page_lines = [
        f"QUODEX DATA CENTRE    {report:<40}RUN {run_date} 04:17   PROGRAM GL{rng.randint(100, 999)}R"
        f"{'':22}PAGE {page:6d}",
        f"BRANCH {rng.choice(TOWNS):<14} PERIOD {rng.randint(1, 12):02d}/2026",
        "",
        HEAD,
        RULE,
    ]
    subtotal = 0.0
    while len(page_lines) < body:
        r = rng.random()
        if r < 0.06:
            page_lines.append("")
        elif r < 0.09:
            page_lines.append(f"{'':83}SUBTOTAL {subtotal:>16,.2f}  ** {rng.randint(1, 99):3d} ITEMS")
            subtotal = 0.0
        else:
            account += rng.randint(1, 37)
            debit, credit = amount(90000), amount(90000)
            balance = rng.random() * 250000 - 50000
            subtotal += balance
            line = (f"{account:<10} {name():<22} {rng.choice(TOWNS)[:10]:<10} {date():<10} {date():<13}"
                    f"{debit:>15} {credit:>15} {balance:>16,.2f}  {rng.choice(REMARKS)}")
            page_lines.append(line[:132])
    for i, text in enumerate(page_lines):
        if written >= lines_wanted:
            break
        out.write(text.rstrip().encode("ascii"))
        written += 1
        last = i == len(page_lines) - 1 or written == lines_wanted
        out.write(b"\f" if last else b"\n")
out.close()
