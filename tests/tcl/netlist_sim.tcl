# Logic simulation of the loaded design from its dump: every LUT is evaluated
# from its mask and the values of its inputs (a chain cell's SUMOUT and COUT
# from its two operand quarters and its carry-in, see sim_arith); every other output (registers,
# input buffers, clock buffers) takes a random value that depends only on its
# node's name and port, so two dumps of the same circuit give the same values
# at the same ports.

# The SUMOUT or COUT of a chain cell with LUT mask `lut` whose inputs read
# `bits` (port name -> bit; CIN is the carry-in): the operands are the mask's
# low quarter a and second quarter b over DATAA..DATAD, SUMOUT = a ^ b ^ cin,
# COUT = majority(a, b, cin).
proc sim_arith {lut bits port} {
  set index 0
  foreach letter {A B C D} bit {0 1 2 3} {
    if {[dict exists $bits DATA$letter]} { set index [expr {$index | ([dict get $bits DATA$letter] << $bit)}] }
  }
  set a [expr {($lut >> $index) & 1}]
  set b [expr {($lut >> (16 + $index)) & 1}]
  set c [expr {[dict exists $bits CIN] ? [dict get $bits CIN] : 0}]
  if {$port eq "SUMOUT"} { return [expr {$a ^ $b ^ $c}] }
  return [expr {($a & $b) | ($a & $c) | ($b & $c)}]
}

# atom id -> {name kind lut inputs outputs}; inputs: {port source_id source_port flags const slot};
# outputs: port -> slot.
# A box also has `ports` (port name -> {input index, output index}); a
# boundary port has `box` (the id of the box whose netlist holds it).
proc sim_parse {dump} {
  set atoms [dict create]
  set id ""
  set box ""
  foreach line [split $dump \n] {
    if {[regexp {^  atom (\d+) "((?:[^"\\]|\\.)*)" (\S+) .* lut (\d+):(0x[0-9a-f]+)} $line -> id name kind n mask]} {
      dict set atoms $id [dict create name $name kind $kind lut $mask inputs {} outputs {} ports {} box $box]
    } elseif {[regexp {^netlist \d+ .* box (\d+) } $line -> box]} {
      set id ""
    } elseif {[regexp {^netlist } $line]} {
      set id ""
      set box ""
    } elseif {$id ne "" && [regexp {^    box port "((?:[^"\\]|\\.)*)" in (-?\d+) out (-?\d+)} $line -> port in out]} {
      dict set atoms $id ports $port [list $in $out]
    } elseif {[string match "  *" $line] && ![string match "    *" $line]} {
      set id ""
    } elseif {$id ne "" && [regexp {^    in (\d+) (\S+) idx \d+ flags (0x[0-9a-f]+) usage \d+ const (\d+)(?: <- (\d+) "(?:[^"\\]|\\.)*"\.(\S+))?} $line -> slot port flags const src sport]} {
      dict with atoms $id { lappend inputs [list $port $src $sport $flags $const $slot] }
    } elseif {$id ne "" && [regexp {^    out (\d+) (\S+) idx } $line -> slot port]} {
      dict set atoms $id outputs $port $slot
    } elseif {$id ne "" && [regexp {^    param \d+/5 = 1 } $line]} {
      # A register whose bypass setting is on passes its data input through.
      dict set atoms $id bypass 1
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
  # Partition boundaries pass their signal through: a box output is the
  # output-kind boundary port of its name inside, which reads the real
  # driver; an input-kind boundary port is the box input of its name. A
  # box port names its input and output by slot (the term's literal index
  # may differ once ports were removed).
  if {[dict get $a kind] eq "BLACKBOX" && [dict exists $a outputs $port]} {
    set k [dict get $a outputs $port]
    dict for {name io} [dict get $a ports] {
      if {[lindex $io 1] != $k} continue
      dict for {pid p} $atoms {
        if {[dict get $p box] eq $id && [dict get $p name] eq $name} { return [set memo($key) [sim_value $pid D $v]] }
      }
    }
  }
  if {[dict get $a kind] eq "BOUNDARY_PORT"} {
    if {$port eq "D"} {
      set in [lindex [dict get $a inputs] 0]
    } else {
      set in [lindex [dict get $a inputs] 0]
      if {[lindex $in 1] eq "" && [dict exists $atoms [dict get $a box] ports [dict get $a name]]} {
        set k [lindex [dict get $atoms [dict get $a box] ports [dict get $a name]] 0]
        set in [lsearch -exact -inline -index 5 [dict get $atoms [dict get $a box] inputs] $k]
      }
    }
    lassign $in p src sport flags const
    if {$src ne ""} { set x [sim_value $src $sport $v] } elseif {$const == 2} { set x 1 } else { set x 0 }
    if {$flags ne "" && $flags & 0x20} { set x [expr {!$x}] }
    return [set memo($key) $x]
  }
  if {[dict get $a kind] eq "LCELL_COMB" && $port in {SUMOUT COUT}} {
    set bits {}
    foreach in [dict get $a inputs] {
      lassign $in p src sport flags const
      if {$src ne ""} { set x [sim_value $src $sport $v] } elseif {$const == 2} { set x 1 } else { set x 0 }
      if {$flags & 0x20} { set x [expr {!$x}] }
      dict set bits $p $x
    }
    return [set memo($key) [sim_arith [dict get $a lut] $bits $port]]
  }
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
    # Boxes and boundary ports are no sinks: the atoms behind them are.
    if {[dict get $a kind] in {LCELL_COMB BLACKBOX BOUNDARY_PORT}} continue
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

# Cycle simulation of the loaded design: every register holds a state bit (0
# at the start; all clocks tick together once per cycle) unless its bypass
# setting is on (it passes its data input through), input pads take
# their bits from `stimulus` (one dict per cycle: pad atom name -> bit),
# buffers pass their input through. Answers one dict per cycle: output
# buffer name -> the bit at its input.
proc sim_cycles {stimulus} {
  set ::sim_atoms [sim_parse [dump_fitter_netlist]]
  set ::sim_state [dict create]
  dict for {id a} $::sim_atoms {
    if {[dict get $a kind] eq "FF" && ![dict exists $a bypass]} { dict set ::sim_state $id 0 }
  }
  set trace {}
  foreach ::sim_inputs $stimulus {
    array unset ::sim_memo
    set seen [dict create]
    dict for {id a} $::sim_atoms {
      if {[dict get $a kind] eq "OBUF"} { dict set seen [dict get $a name] [sim_cycle_input $id] }
    }
    lappend trace $seen
    set next [dict create]
    dict for {id bit} $::sim_state {
      set d ""
      foreach in [dict get $::sim_atoms $id inputs] { if {[lindex $in 0] eq "D"} { set d [sim_cycle_bit $in] } }
      dict set next $id [expr {$d eq "" ? 0 : $d}]
    }
    set ::sim_state $next
  }
  return $trace
}
# The bit an input reads ({port source_id source_port flags const}).
proc sim_cycle_bit {in} {
  lassign $in p src sport flags const
  if {$src ne ""} { set x [sim_cycle_value $src $sport] } elseif {$const == 2} { set x 1 } else { set x 0 }
  expr {($flags & 0x20) ? !$x : $x}
}
# The bit at the first driven input of a node.
proc sim_cycle_input {id} {
  foreach in [dict get $::sim_atoms $id inputs] { if {[lindex $in 1] ne ""} { return [sim_cycle_bit $in] } }
  return ""
}
proc sim_cycle_value {id {port ""}} {
  if {[info exists ::sim_memo($id.$port)]} { return $::sim_memo($id.$port) }
  set a [dict get $::sim_atoms $id]
  set kind [dict get $a kind]
  if {$kind eq "LCELL_COMB" && $port in {SUMOUT COUT}} { set kind ARITH }
  switch -- $kind {
    FF {
      if {[dict exists $a bypass]} {
        set x 0
        foreach in [dict get $a inputs] { if {[lindex $in 0] eq "D"} { set x [sim_cycle_bit $in] } }
      } else {
        set x [dict get $::sim_state $id]
      }
    }
    LCELL_COMB {
      set index 0
      foreach in [dict get $a inputs] {
        if {![regexp {^DATA([A-F])$} [lindex $in 0] -> letter]} continue
        set index [expr {$index | ([sim_cycle_bit $in] << ([scan $letter %c] - 65))}]
      }
      set x [expr {([dict get $a lut] >> $index) & 1}]
    }
    ARITH {
      set bits {}
      foreach in [dict get $a inputs] { dict set bits [lindex $in 0] [sim_cycle_bit $in] }
      set x [sim_arith [dict get $a lut] $bits $port]
    }
    default {
      set x [sim_cycle_input $id]
      if {$x eq ""} { set x [dict get $::sim_inputs [dict get $a name]] }
    }
  }
  return [set ::sim_memo($id.$port) $x]
}

# The driver of input `port` of atom `id` (after sim_parse into ::sim_atoms),
# followed back through partition boundaries (an input-kind boundary port is
# the box input of its name) and through the tap pipeline registers
# (`<port>~GLT_FF_<k>`, their D): {driver-name driver-port pipes inverted},
# pipes the ids of the pipeline registers passed; driver-name is "" for an
# input tied to a constant (driver-port is then const<value>).
proc sim_trace_back {id port} {
  upvar #0 ::sim_atoms atoms
  set pipes {}
  set inv 0
  while {1} {
    set in [lsearch -exact -inline -index 0 [dict get $atoms $id inputs] $port]
    if {$in eq ""} { return [list "" none $pipes $inv] }
    lassign $in p src sport flags const
    while {1} {
      if {$flags ne "" && $flags & 0x20} { set inv [expr {!$inv}] }
      if {$src eq ""} { return [list "" const$const $pipes $inv] }
      set s [dict get $atoms $src]
      if {[dict get $s kind] ne "BOUNDARY_PORT"} break
      set sin [lindex [dict get $s inputs] 0]
      if {[lindex $sin 1] eq "" && [dict exists $atoms [dict get $s box] ports [dict get $s name]]} {
        set box [dict get $s box]
        set k [lindex [dict get $atoms $box ports [dict get $s name]] 0]
        set sin [lsearch -exact -inline -index 5 [dict get $atoms $box inputs] $k]
      }
      lassign $sin p src sport flags const
    }
    if {![string match *~GLT_FF_* [dict get $s name]]} { return [list [dict get $s name] $sport $pipes $inv] }
    lappend pipes $src
    set id $src
    set port D
  }
}
