#!/bin/bash
# Replaces the Merovan bundle with the staged one once the updater has ended, then opens it.
sleep 2
STAGE='/Users/ana/Library/Application Support/Merovan/DATA/cache/staged_update'
ARCHIVE='/Users/ana/Library/Application Support/Merovan/DATA/cache/update_temp_1.0.1.zip'
RECORD='/Users/ana/Library/Application Support/Merovan/DATA/cache/update_record'
DATA='/Users/ana/Library/Application Support/Merovan/DATA'
SCRIPT='/Users/ana/Library/Application Support/Merovan/DATA/cache/update_swap.sh'
SWAP_RECORD='/Users/ana/Library/Application Support/Merovan/DATA/cache/update_swap.pid'
APP='/Applications/Ana'\''s Apps/Merovan.app'
STAGED_APP='/Users/ana/Library/Application Support/Merovan/DATA/cache/staged_update/Merovan.app'
PREVIOUS_APP='/Applications/Ana'\''s Apps/Merovan.app.previous'

give_up() {
    rm -f -- "$SWAP_RECORD"
    open "$APP"
    rm -f -- "$SCRIPT"
    exit 1
}

# The staged bundle must carry a valid code signature before it replaces the installed one,
# and loses the quarantine mark only after that check.
codesign --verify --deep --strict "$STAGED_APP" || give_up
xattr -cr "$STAGED_APP" || give_up
rm -rf -- "$PREVIOUS_APP"
mv -- "$APP" "$PREVIOUS_APP" || give_up
if ! mv -- "$STAGED_APP" "$APP"; then
    rm -rf -- "$APP"
    mv -- "$PREVIOUS_APP" "$APP"
    give_up
fi
# Recorded only now that the new bundle is in place.
mv -f -- "$RECORD/version.json" "$DATA/version.json"
mv -f -- "$RECORD/changelog.json" "$DATA/changelog.json"
rm -rf -- "$PREVIOUS_APP" "$STAGE" "$RECORD"
rm -f -- "$ARCHIVE" "$SWAP_RECORD"
open "$APP"
rm -- "$SCRIPT"
