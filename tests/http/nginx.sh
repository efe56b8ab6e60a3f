#!/bin/sh
# An nginx of the tests' own on loopback, serving a folder of objects for ksvc-http's lookup
# form: /v1/<service>/<hex of the key>. Run by CTest before and after the tests that use it.
#   nginx.sh start FOLDER [LIBRARY NAME]
#                           prefix, configuration and objects in FOLDER (made anew), a free port
#                           in FOLDER/port; the master runs in the background until stop. With
#                           LIBRARY, a copy of it named NAME goes into FOLDER/lib with a
#                           ksvc-http.conf beside it whose service "look" asks this nginx.
#                           Where openssl is at hand (the tests' packages), a second server on
#                           FOLDER/tls_port speaks HTTPS (HTTP/2 offered) with a self-signed
#                           certificate for 127.0.0.1, FOLDER/ca.pem, and logs the protocol of
#                           each request to FOLDER/logs/tls.log.
#   nginx.sh stop FOLDER
# As root, nginx's workers take its default unprivileged account, so everything is readable.
set -eu
command=$1
folder=$2
nginx=${NGINX:-/usr/sbin/nginx}

stop() {
    [ -f "$folder/nginx.pid" ] || return 0
    pid=$(cat "$folder/nginx.pid")
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

case $command in
start)
    stop
    rm -rf "$folder"
    mkdir -p "$folder/objects/v1/look" "$folder/logs" "$folder/tmp"
    # k1 and k2 (hex 6b31, 6b32) have objects; a key with a terminating zero (6b3100) too.
    printf 'clean' >"$folder/objects/v1/look/6b31"
    printf 'flagged' >"$folder/objects/v1/look/6b32"
    printf 'text key' >"$folder/objects/v1/look/6b3100"
    printf 'ksvc-check answer' >"$folder/objects/v1/look/6b7376632d636865636b00"
    head -c 65536 /dev/zero | tr '\0' 'x' >"$folder/objects/v1/look/6c61726765"
    tls=
    if command -v openssl >/dev/null; then
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
            -addext subjectAltName=IP:127.0.0.1 -keyout "$folder/key.pem" -out "$folder/ca.pem" 2>/dev/null
        tls=1
    fi
    chmod -R a+rX "$folder"
    for _ in $(seq 20); do
        port=$(( $(od -An -N2 -tu2 /dev/urandom) % 30000 + 20000 ))
        tls_port=$(( port + 1 ))
        tls_server=
        if [ -n "$tls" ]; then
            tls_server="log_format protocol '\$server_protocol \$request_uri';
    server {
        listen 127.0.0.1:$tls_port ssl http2;
        ssl_certificate $folder/ca.pem;
        ssl_certificate_key $folder/key.pem;
        access_log $folder/logs/tls.log protocol;
        root $folder/objects;
        default_type application/octet-stream;
    }"
        fi
        cat >"$folder/nginx.conf" <<CONF
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/logs/error.log;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path $folder/tmp/body;
    proxy_temp_path $folder/tmp/proxy;
    fastcgi_temp_path $folder/tmp/fastcgi;
    uwsgi_temp_path $folder/tmp/uwsgi;
    scgi_temp_path $folder/tmp/scgi;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$port;
        root $folder/objects;
        default_type application/octet-stream;
    }
    $tls_server
}
CONF
        if "$nginx" -p "$folder" -c "$folder/nginx.conf" -e "$folder/logs/error.log" 2>>"$folder/logs/start.log"; then
            echo "$port" >"$folder/port"
            [ -z "$tls" ] || echo "$tls_port" >"$folder/tls_port"
            if [ $# -ge 4 ]; then
                mkdir -p "$folder/lib"
                cp "$3" "$folder/lib/$4"
                printf '[service look]\nurl = http://127.0.0.1:%s/v1/{service}/{question:hex}\n' "$port" \
                    >"$folder/lib/ksvc-http.conf"
            fi
            exit 0
        fi
        grep -q "Address already in use" "$folder/logs/start.log" "$folder/logs/error.log" 2>/dev/null || break
    done
    echo "nginx.sh: nginx did not start:" >&2
    cat "$folder/logs/start.log" "$folder/logs/error.log" >&2 2>/dev/null || true
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: nginx.sh start|stop FOLDER" >&2
    exit 2
    ;;
esac
