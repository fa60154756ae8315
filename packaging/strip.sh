#!/bin/sh
# The strip of the package build: as Debian's own tools strip programs,
# dropping the compiler's notes (.comment, .note) besides the symbols.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
