#!/usr/bin/env bash
# Every include of the program's own files goes from a folder to one it builds on, never back
# (ARCHITECTURE.md, "Folders, and what each may include"; tools/update/README.md for the rooms
# of the command-line updater). Prints each include that breaks the rule and fails on any.
#   includerule.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: includerule.sh SOURCE_DIR}
cd "$root"

core="serial firmware history updater session"
rooms="process commandline records reports station commands"

# What each folder may name in `#include "FOLDER/..."`, besides itself.
declare -A may=(
    [serial]=""
    [firmware]="serial"
    [history]="firmware"
    [updater]="serial firmware"
    [session]="serial firmware updater"
    [app]="$core"
    [sim]=""
    [tools/update/process]="$core"
    [tools/update/commandline]="$core process"
    [tools/update/records]="$core process commandline"
    [tools/update/reports]="$core process commandline records"
    [tools/update/station]="$core process commandline records reports"
    [tools/update/commands]="$core process commandline records reports station"
    [tools/update]="$core $rooms"
)

broken=0
for folder in "${!may[@]}"; do
    [ -d "$folder" ] || continue
    self=${folder##*/}
    [ "$folder" = tools/update ] && self=""
    # The folder's own files only: a room's sub-folders are checked as folders of their own.
    while IFS= read -r file; do
        while IFS= read -r target; do
            [ "$target" = "$self" ] && continue
            case " ${may[$folder]} " in
            *" $target "*) ;;
            *)
                echo "$file includes \"$target/...\", which $folder may not include"
                broken=1
                ;;
            esac
        done < <(grep -hoE '^#include "[a-z]+/' "$file" | sed -E 's/^#include "([a-z]+)\//\1/' \
            | sort -u)
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

# A bare include of a file of another folder would hide a dependency from the rule above.
while IFS= read -r line; do
    echo "$line: include the project's files by their folder"
    broken=1
done < <(grep -rnE '^#include "[^/"]+"' serial firmware history updater session app \
    tools/update --include='*.h' --include='*.cpp' | grep -vE '"[a-z_]+\.moc"|"ui_' || true)

if [ "$broken" -ne 0 ]; then
    exit 1
fi
echo "every include runs down the folders' order"
