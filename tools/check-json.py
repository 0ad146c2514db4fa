#!/usr/bin/env python3
"""Checks JSON documents against one of the schemas in tools/schemas.

    tools/check-json.py SCHEMA FILE...

Exit status 0 when every file holds one document that the schema accepts,
1 otherwise (each fault named with its file and place), 2 usage.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)
    faults = 0
    for name in argv[2:]:
        try:
            with open(name, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{name}: not one JSON document: {e}", file=sys.stderr)
            faults += 1
            continue
        for error in validator.iter_errors(document):
            place = "/".join(str(p) for p in error.absolute_path) or "(document)"
            print(f"{name}: {place}: {error.message}", file=sys.stderr)
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
