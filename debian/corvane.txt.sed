# The package's settings file, /etc/corvane/corvane.txt: debian/rules runs
# this on the keys as the program writes them back
# (tests/support/settings.golden), so that the package ships the same keys
# as the tests hold the program to, with the package's device and template
# and its own comments, lockwait, [Log] and [Access] lines. [Log] comes
# first, so that the commented Hosts= stays the file's last line.
1i\
; corvane's settings, read at the start of every request. Name your device\
; in portname (ls -l /dev/serial/by-id/), and change the file with sed -i\
; or an editor that saves to a new file: a request may read it at any\
; moment. Every key: /usr/share/doc/corvane/docs/settings.md.gz.
/^paritymode=/i\
; "no parity", in the program's own spelling (Shift-JIS bytes)
/^readinterval=/a\
; A request that finds the device busy waits its turn for up to five\
; seconds (lockwait, in milliseconds) rather than failing at once.\
lockwait=5000
s|@portname@|/dev/ttyUSB0|
s|@HTML_DIR@|/etc/corvane/corvane.html|
$a\
[Log]\
; A line in the system log for every request that sent, tried to send or\
; was refused: journalctl -t corvane shows them (Access control: The\
; record of every send). An absolute path instead of syslog appends them\
; to that file; a ; before Audit keeps no record.\
Audit=syslog\
[Access]\
; Commands only by a form's POST: a link or an image on another site\
; cannot send (Access control: Commands only by POST).\
SendBy=post\
; The names people reach this server by, separated by spaces; any other\
; Host is refused (Access control: DNS rebinding). Remove the ; to use it.\
;Hosts=your-server your-server.example.com
