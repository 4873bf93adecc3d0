# Logic simulation of the loaded design from its dump: every LUT is evaluated
# from its mask and the values of its inputs; every other output (registers,
# input buffers, clock buffers) takes a random value that depends only on its
# node's name and port, so two dumps of the same circuit give the same values
# at the same ports.

# atom id -> {name kind lut inputs outputs}; inputs: {port source_id source_port flags const}.
proc sim_parse {dump} {
  set atoms [dict create]
  set id ""
  foreach line [split $dump \n] {
    if {[regexp {^  atom (\d+) "((?:[^"\\]|\\.)*)" (\S+) .* lut (\d+):(0x[0-9a-f]+)} $line -> id name kind n mask]} {
      dict set atoms $id [dict create name $name kind $kind lut $mask inputs {} outputs {}]
    } elseif {[string match "  *" $line] && ![string match "    *" $line]} {
      set id ""
    } elseif {$id ne "" && [regexp {^    in \d+ (\S+) idx \d+ flags (0x[0-9a-f]+) usage \d+ const (\d+)(?: <- (\d+) "(?:[^"\\]|\\.)*"\.(\S+))?} $line -> port flags const src sport]} {
      dict with atoms $id { lappend inputs [list $port $src $sport $flags $const] }
    }
  }
  return $atoms
}

# The value of output `port` of atom `id` under vector `v`.
proc sim_value {id port v} {
  upvar #0 ::sim_atoms atoms ::sim_memo memo
  set key $id.$port.$v
  if {[info exists memo($key)]} { return $memo($key) }
  set a [dict get $atoms $id]
  if {[dict get $a kind] ne "LCELL_COMB" || $port ne "COMBOUT"} {
    # A pseudo-random bit from the name, port and vector.
    set h 0
    foreach c [split "[dict get $a name]/$port/$v" ""] { set h [expr {($h * 131 + [scan $c %c]) % 2147483647}] }
    # The finaliser of MurmurHash3: every input bit reaches every output bit.
    set h [expr {(($h ^ ($h >> 16)) * 0x85ebca6b) & 0xffffffff}]
    set h [expr {(($h ^ ($h >> 13)) * 0xc2b2ae35) & 0xffffffff}]
    return [set memo($key) [expr {(($h ^ ($h >> 16)) >> 11) & 1}]]
  }
  set index 0
  foreach in [dict get $a inputs] {
    lassign $in p src sport flags const
    if {![regexp {^DATA([A-F])$} $p -> letter]} continue
    set bit [expr {[scan $letter %c] - 65}]
    if {$src ne ""} {
      set x [sim_value $src $sport $v]
    } elseif {$const == 2} { set x 1 } else { set x 0 }
    if {$flags & 0x20} { set x [expr {!$x}] }
    set index [expr {$index | ($x << $bit)}]
  }
  return [set memo($key) [expr {([dict get $a lut] >> $index) & 1}]]
}

# For every input port of a node that is not a LUT ("name/PORT"), the string of
# values it reads under `vectors` vectors.
proc sim_sink_values {{vectors 48}} {
  set ::sim_atoms [sim_parse [dump_fitter_netlist]]
  array unset ::sim_memo
  set out [dict create]
  dict for {id a} $::sim_atoms {
    if {[dict get $a kind] eq "LCELL_COMB"} continue
    foreach in [dict get $a inputs] {
      lassign $in p src sport flags const
      set bits ""
      for {set v 0} {$v < $vectors} {incr v} {
        if {$src ne ""} { set x [sim_value $src $sport $v] } elseif {$const == 2} { set x 1 } else { set x 0 }
        if {$flags & 0x20} { set x [expr {!$x}] }
        append bits $x
      }
      dict set out "[dict get $a name]/$p" $bits
    }
  }
  return $out
}

# The value strings of the output of every LUT named in `names`.
proc sim_lut_values {names {vectors 48}} {
  set ::sim_atoms [sim_parse [dump_fitter_netlist]]
  array unset ::sim_memo
  set out {}
  foreach name $names {
    dict for {id a} $::sim_atoms {
      if {[dict get $a name] ne $name} continue
      set bits ""
      for {set v 0} {$v < $vectors} {incr v} { append bits [sim_value $id COMBOUT $v] }
      lappend out $bits
    }
  }
  return $out
}
