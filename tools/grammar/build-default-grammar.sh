#!/usr/bin/env bash
# Builds the default grammar text from sunpinyin-data.
# Usage: build-default-grammar.sh GRAMMAR_TOOL TSLMINFO DATA_DIR LEXICON OUTPUT
set -euo pipefail
tool=$1 tslminfo=$2 data=$3 lexicon=$4 output=$5
"$tslminfo" -v "$data/lm_sc.t3g" |
  "$tool" --dictionary "$data/pydict_sc.bin" --lexicon "$lexicon" --model - --output "$output"
