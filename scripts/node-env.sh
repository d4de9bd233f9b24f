# Sourced by the scripts that build or test the page (ui/). `corvane_use_node` puts the project's own
# Node.js and npm first on PATH: the packages pinned in tools/node/package-lock.json (a Node.js binary
# package for this machine's processor and npm, from the npm registry, checked against the lock's
# digests by `npm ci`), installed into tools/node/node_modules when they are missing or older than the
# lock, and linked as tools/node/bin/{node,npm,npx}. The page's tools (Vite 8, Vitest 4) need Node.js
# 20.19 or newer and Debian 12 has 18: the system's Node.js and npm only fetch ours, whichever version
# the system has.

corvane_node_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools/node" && pwd)

corvane_use_node() {
    local dir=$corvane_node_dir arch
    case "$(uname -m)" in
        x86_64 | amd64) arch=x64 ;;
        aarch64 | arm64) arch=arm64 ;;
        *) arch=$(uname -m) ;;
    esac
    local modules=$dir/node_modules bin=$dir/bin
    if [ ! -x "$bin/node" ] || [ ! -x "$bin/npm" ] || [ ! -f "$modules/.package-lock.json" ] ||
        [ "$dir/package-lock.json" -nt "$modules/.package-lock.json" ]; then
        if ! command -v npm >/dev/null 2>&1; then
            echo "The page's Node.js is not installed and there is no npm to install it: run scripts/setup.sh." >&2
            return 1
        fi
        echo "Installing the page's Node.js and npm into tools/node (npm ci)"
        # One installation at a time: two builds of the page may start together.
        (
            flock 9
            cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
        ) 9>"$dir/.install-lock" || {
            echo "Installing the page's Node.js into tools/node failed (npm ci above)." >&2
            return 1
        }
        if [ ! -f "$modules/node-linux-$arch/bin/node" ]; then
            echo "tools/node has no Node.js binary package for this machine (Linux $(uname -m))." >&2
            return 1
        fi
        # Linked here rather than through node_modules/.bin: an older npm (Debian 12's npm 9) does
        # not link a package's bin named "node".
        mkdir -p "$bin"
        chmod +x "$modules/node-linux-$arch/bin/node" "$modules/npm/bin/npm-cli.js" "$modules/npm/bin/npx-cli.js"
        ln -sfn "../node_modules/node-linux-$arch/bin/node" "$bin/node"
        ln -sfn ../node_modules/npm/bin/npm-cli.js "$bin/npm"
        ln -sfn ../node_modules/npm/bin/npx-cli.js "$bin/npx"
    fi
    PATH=$bin:$PATH
    export PATH
}
