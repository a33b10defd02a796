#!/bin/bash
# Regenerates "Справка.doc" from help.html with LibreOffice Writer (installed here when missing).
# Run after editing help.html and commit both files; the build only copies the .doc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v soffice >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y libreoffice-writer-nogui
    else
        echo "LibreOffice Writer is needed: sudo apt-get install -y libreoffice-writer-nogui" >&2
        exit 1
    fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A profile of its own, so a running LibreOffice of the user neither blocks nor changes.
# The HTML is read as a Writer text document (not as a web page), which the Word 97 export needs.
soffice -env:UserInstallation="file://$work/profile" --headless \
    --infilter="HTML (StarWriter)" --convert-to "doc:MS Word 97" \
    --outdir "$work" "$here/help.html" >/dev/null
mv "$work/help.doc" "$here/Справка.doc"
echo "Written: $here/Справка.doc"
