#!/usr/bin/env python3
"""Writes the expected schema of the tables one release creates, from the
table definitions in its release notes (a Markdown text), in the form that
tests/support/SchemaCatalogue.h describes.

    notes_tables_schema.py NOTES SECTION_HEADING > schema.txt

A definition is a line such as

    Step 3. "Create X table": create table `X`: primary key `PK_X` (clustered)
    on XID; default constraints DF_X_<column>, except C `DF_X_Other`;
    character columns collate SQL_Latin1_General_CP1_CI_AS.

followed by a table of its columns (Column, Type, Null, Default and, where the
names are not given by a rule, Constraint). Only the section under
SECTION_HEADING (a "# " heading) is read. The output is checked in; this
script is how it was made, not part of any test.
"""
import re
import sys

DEFINITION = re.compile(r"create table `(\w+)`: primary key `(\w+)` \(clustered\) on (\w+)(.*)")


def default_text(value):
    """A default as SQL Server shows its definition."""
    value = value.strip()
    if value == "getdate()":
        return "(getdate())"
    if value.startswith("'' (empty)"):
        return "('')"
    if re.fullmatch(r"-?\d+(\.\d+)?", value):
        return "((%s))" % value
    if re.fullmatch(r"'.*'", value):
        return "(%s)" % value
    raise ValueError("default not understood: " + value)


def main():
    notes, heading = sys.argv[1], sys.argv[2]
    lines = open(notes, encoding="utf-8").read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("# ") and heading in l)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    out = []
    i = start
    while i < end:
        m = DEFINITION.search(lines[i])
        if not m:
            i += 1
            continue
        table, key, key_column, rest = m.groups()
        rule = re.search(r"default constraints (DF_\w+)_<column>", rest)
        prefix = rule.group(1) if rule else None
        exceptions = dict(re.findall(r"(\w+) `(DF_\w+)`", rest.split("except", 1)[1])) if "except" in rest else {}
        collation = re.search(r"character columns collate (\w+)", rest)
        i += 1
        while i < end and not lines[i].startswith("|"):
            i += 1
        header = [c.strip() for c in lines[i].strip("|").split("|")]
        i += 2
        columns, defaults = [], []
        while i < end and lines[i].startswith("|"):
            cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
            row = dict(zip(header, cells))
            name, kind, null = row["Column"], row["Type"], row["Null"]
            text = "column %s " % name
            if kind == "int identity":
                text += "int not null identity"
            else:
                text += "%s %s" % (kind, "null" if null == "NULL" else "not null")
                if collation and kind.split("(")[0] in ("char", "varchar", "text", "nchar", "nvarchar", "ntext"):
                    text += " collate " + collation.group(1)
            columns.append(text)
            if row.get("Default"):
                constraint = row.get("Constraint") or exceptions.get(name) or "%s_%s" % (prefix, name)
                constraint = constraint.strip("`")
                defaults.append("default %s %s %s" % (name, default_text(row["Default"]), constraint))
            i += 1
        out += ["", "table " + table] + columns + defaults + ["key %s %s" % (key, key_column)]
    print("\n".join(out).lstrip("\n"))


if __name__ == "__main__":
    main()
