# Helpers for running corvane behind a private Apache httpd (scripts/demo).

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; fails when
# it has not succeeded within SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# port_in_use PORT: true when something accepts connections on 127.0.0.1:PORT.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# write_settings FILE PORTNAME TEMPLATE [REPLY]: the program's settings file
# with the line settings it would choose itself (9600 bit/s, 8 data bits, no
# parity, 1 stop bit, no flow control), naming PORTNAME and TEMPLATE, and,
# when REPLY is given, a [Reply] section made of its lines (for instance
# $'wait=1000\nuntil=0d 0a'). Written before the first request, so the
# program never falls back to its default port; written beside it and
# renamed over it, so a request never reads it half-written.
write_settings() {
  # The eight keys as the program writes them back (the tests' golden text).
  local text
  text=$(<tests/support/settings.golden)
  text=${text//@portname@/"$2"}
  text=${text//@HTML_DIR@/"$3"}
  {
    printf '%s\n' "$text"
    if [ -n "${4:-}" ]; then
      printf '[Reply]\n%s\n' "$4"
    fi
  } >"$1.new"
  mv -f "$1.new" "$1"
}

# apache_conf TEMPLATE SITE PORT USER GROUP: prints the server configuration.
apache_conf() {
  sed -e "s|@SITE@|$2|g" -e "s|@PORT@|$3|g" -e "s|@USER@|$4|g" -e "s|@GROUP@|$5|g" "$1"
}

# apache_start CONF PIDFILE PORT: starts the server and waits until it
# accepts connections. The server detaches; PIDFILE holds its process id.
apache_start() {
  /usr/sbin/apache2 -f "$1" </dev/null || return 1
  wait_until 30 test -s "$2" && wait_until 30 port_in_use "$3"
}

# pid_gone PID: true when no process has that id any more.
pid_gone() {
  ! kill -0 "$1" 2>/dev/null
}

# apache_stop PIDFILE: stops the server started with that pid file and waits
# until its process is gone.
apache_stop() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  if ! wait_until 30 pid_gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}
