#!/usr/bin/perl
# Lists the values of registry export files (.reg), applied in the order
# given, as one line per value: "KEY<TAB>NAME<TAB>TYPE<TAB>HEX", sorted.
# Text values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are shown as the UTF-8
# bytes of their text, whichever way the file stores them ("text", hex(2)
# in UTF-16LE, or ANSI in REGEDIT4 files), so that two exports of the same
# values compare equal line by line.
#   reg_values.pl [--under KEY]... FILE.reg...
use strict;
use warnings;
use Encode qw(decode encode);

my @under;
while (@ARGV && $ARGV[0] eq '--under') {
  shift @ARGV;
  push @under, lc(shift @ARGV);
}

my %values;  # lc(key) => { lc(name) => [name, type, hex] }
my %shown;   # lc(key) => the key's name as first written, as the registry keeps it
sub key_id { return lc($_[0]); }

# Notes the case of every component of a key the first time it appears: a
# key keeps the case it was made with, whatever case later paths use.
sub note_key {
  my ($key) = @_;
  my $path = '';
  for my $part (split /\\/, $key) {
    $path = $path eq '' ? $part : "$path\\$part";
    my $id = key_id($path);
    next if defined $shown{$id};
    my ($parent) = $path =~ /^(.*)\\[^\\]*$/;
    $shown{$id} = defined $parent ? $shown{key_id($parent)} . "\\$part" : $part;
  }
}

sub text_bytes {  # the UTF-8 bytes of text data stored as raw bytes
  my ($raw, $unicode) = @_;
  my $text = $unicode ? decode('UTF-16LE', $raw) : decode('cp936', $raw);
  return encode('UTF-8', $text);
}

sub unescape {
  my ($s) = @_;
  my $out = '';
  while (length $s) {
    if ($s =~ s/^\\(.)//s) {
      my $c = $1;
      $out .= $c eq 'n' ? "\n" : $c eq 'r' ? "\r" : $c eq '0' ? "\0" : $c;
    } else {
      $s =~ s/^([^\\]+)//s;
      $out .= $1;
    }
  }
  return $out;
}

for my $file (@ARGV) {
  open(my $in, '<:raw', $file) or die "cannot read $file\n";
  local $/;
  my $bytes = <$in>;
  close $in;
  my $unicode = 0;
  my $text;
  if ($bytes =~ /^\xff\xfe/) {
    $text = decode('UTF-16LE', substr($bytes, 2));
    $unicode = 1;
  } elsif ($bytes =~ /^\xef\xbb\xbf/) {
    $text = decode('UTF-8', substr($bytes, 3));
  } else {
    $text = eval { decode('UTF-8', $bytes, Encode::FB_CROAK) } // decode('cp936', $bytes);
  }
  $unicode = 1 if $text =~ /^Windows Registry Editor Version 5\.00/;
  $text =~ s/\r\n?/\n/g;
  $text =~ s/\\\n[ \t]*//g;  # continuation lines
  my $key;
  for my $line (split /\n/, $text) {
    next if $line =~ /^\s*(;|$)/;
    if ($line =~ /^\[-(.*)\]\s*$/) {
      my $gone = key_id($1);
      for my $id (grep { $_ eq $gone || index($_, "$gone\\") == 0 } keys %values) {
        delete $values{$id};
        delete $shown{$id};
      }
      $key = undef;
      next;
    }
    if ($line =~ /^\[(.*)\]\s*$/) {
      $key = $1;
      note_key($key);
      $values{key_id($key)} //= {};
      next;
    }
    next unless defined $key;
    my ($name, $rest);
    if ($line =~ /^@=(.*)$/) {
      ($name, $rest) = ('', $1);
    } elsif ($line =~ /^"((?:[^"\\]|\\.)*)"=(.*)$/) {
      ($name, $rest) = (unescape($1), $2);
    } else {
      die "$file: cannot read: $line\n";
    }
    my $slot = $values{key_id($key)};
    my ($type, $data);
    if ($rest eq '-') {
      delete $slot->{lc $name};
      next;
    } elsif ($rest =~ /^"((?:[^"\\]|\\.)*)"\s*$/) {
      ($type, $data) = (1, encode('UTF-8', unescape($1)) . "\0");
    } elsif ($rest =~ /^dword:([0-9a-fA-F]{1,8})\s*$/) {
      ($type, $data) = (4, pack('V', hex $1));
    } elsif ($rest =~ /^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$/) {
      $type = defined $1 ? hex $1 : 3;
      (my $list = $2) =~ s/\s//g;
      $data = join '', map { chr hex } grep { length } split /,/, $list;
      $data = text_bytes($data, $unicode) if $type == 1 || $type == 2 || $type == 7;
    } else {
      die "$file: cannot read the data of: $line\n";
    }
    $slot->{lc $name} = [$name, $type, unpack('H*', $data)];
  }
}

my @lines;
for my $id (keys %values) {
  next if @under && !grep { $id eq $_ || index($id, "$_\\") == 0 } @under;
  for my $v (values %{$values{$id}}) {
    push @lines, join("\t", encode('UTF-8', $shown{$id}), encode('UTF-8', $v->[0]), $v->[1], $v->[2]);
  }
}
print "$_\n" for sort { lc($a) cmp lc($b) } @lines;
