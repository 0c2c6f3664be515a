#!/usr/bin/python3
"""check_json_schema.py DOC NAME < output.json

Checks that standard input holds one JSON object that matches the schema named NAME in the
Markdown document DOC (a fenced block opened with "```json schema=NAME"). Every object of the
schema that lists its properties is taken as closed, so that a key the document does not name
fails the check too. Prints what is wrong and exits 1 when it does not match.
"""
import json
import re
import sys

import jsonschema


def schema_named(doc, name):
    match = re.search(r"^```json schema=" + re.escape(name) + r"\n(.*?)^```", doc, re.M | re.S)
    if not match:
        sys.exit(f"no schema named {name!r}")
    return json.loads(match.group(1))


def closed(schema):
    if isinstance(schema, dict):
        if "properties" in schema:
            schema.setdefault("additionalProperties", False)
        for value in schema.values():
            closed(value)
    elif isinstance(schema, list):
        for value in schema:
            closed(value)
    return schema


def main():
    doc_path, name = sys.argv[1], sys.argv[2]
    with open(doc_path, encoding="utf-8") as doc:
        schema = closed(schema_named(doc.read(), name))
    jsonschema.Draft202012Validator.check_schema(schema)
    text = sys.stdin.read()
    if text.count("\n") != 1 or not text.endswith("\n"):
        sys.exit("the output is not one line")
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.loads(text)))
    for error in errors:
        print(f"{'/'.join(map(str, error.absolute_path))}: {error.message}")
    sys.exit(1 if errors else 0)


main()
