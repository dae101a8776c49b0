# The registers of an i2c-stub model of the monitor chip, for the kernel's
# w83781d to detect as at boot: sourced by the emulated PCs' scripts, with
# $stub the stub's adapter number and $I2CSET the i2cset to use.
I2CSET=${I2CSET:-/i2cset}
w() { "$I2CSET" -y "$stub" 0x2d "$1" "$2"; }

# regs KIND SET: the stub's registers for a chip kind and one register set.
regs() {
  case "$1" in
    w83781d) vendor_high=0x5c vendor_low=0xa3 id=0x10 ;;
    w83782d) vendor_high=0x5c vendor_low=0xa3 id=0x30 ;;
    w83783s) vendor_high=0x5c vendor_low=0xa3 id=0x40 ;;
    as99127f) vendor_high=0x12 vendor_low=0xc3 id=0x31 ;;
  esac
  # in0..in6, temp1, fan1..fan3, 0x47; temp2 and temp3 (degrees, low byte);
  # 5VSB, VBAT; 0x4B (fan 3's divisor in bits 6..7) and bank 0's 0x5D (the
  # third divisor bit of fans 1..3 in bits 5..7)
  case "$2" in
    typical) set -- 109 208 206 188 200 208 0  35  150 254 1  0xb0  40 0x80  99 0x7f  188 190  0x40 0x00 ;;
    edges) set -- 0 255 1 254 0 255 128  0x80  0 255 128  0x00  0xff 0x80  100 0x00  255 0  0x40 0x00 ;;
    zeros) set -- 0 0 0 0 0 0 0  0  0 0 0  0x00  0 0  0 0  0 0  0x00 0x00 ;;
    # The divisors a board's firmware chose: 32, 16 and 128 where the chip
    # has the third bit, 2, 1 and 8 where it has not.
    divisors) set -- 109 208 206 188 200 208 0  35  209 192 210  0x10  40 0x80  99 0x7f  188 190  0xc0 0xe0 ;;
  esac
  # Bank 0 and its twin under bit 7: the identification the driver and Korvex read.
  for b in 0x80 0x00; do
    w 0x4e $b
    if [ $b = 0x80 ]; then w 0x4f $vendor_high; else w 0x4f $vendor_low; fi
    w 0x58 $id
    w 0x5d ${20}
  done
  w 0x40 0x01
  w 0x48 0x2d
  w 0x4a 0x10  # the outputs at 0x48 and 0x49
  w 0x4b ${19}
  r=0x20
  for v in $1 $2 $3 $4 $5 $6 $7; do w $r $v; r=$((r + 1)); done
  w 0x27 $8
  w 0x28 $9
  w 0x29 ${10}
  w 0x2a ${11}
  w 0x47 ${12}
  w 0x4e 0x01; w 0x50 ${13}; w 0x51 ${14}
  w 0x4e 0x02; w 0x50 ${15}; w 0x51 ${16}
  w 0x4e 0x05; w 0x50 ${17}; w 0x51 ${18}
  w 0x4e 0x00
  # The outputs hold the same two sensors as LM75 words, stored byte-swapped.
  "$I2CSET" -y "$stub" 0x48 0 $(( ${14} << 8 | ${13} )) w
  "$I2CSET" -y "$stub" 0x49 0 $(( ${16} << 8 | ${15} )) w
}


# limits KIND SET: the limits and alarm registers of the same set, where both
# the driver and Korvex read them: bank 0's 0x2B..0x3D and 0x41/0x42, banks 1
# and 2's 0x53..0x56 (and the outputs' LM75 words 2 and 3, which the driver
# reads instead), bank 4's real-time status, bank 5's 0x54..0x57.
limits() {
  case "$2" in
    typical | divisors)
      inmax="118 230 220 200 215 230 20" inmin="100 190 190 170 185 190 0" t1="60 55"
      t2="80 0x00 75 0x80" t3="90 0x80 85 0x00" sb="205 170 207 169" alarms="0x41 0x28 0x02"
      fmin="225 200 1"
      [ "$2" = divisors ] && fmin="209 192 210" ;;
    edges)
      inmax="255 255 255 255 255 255 255" inmin="0 1 0 1 0 1 0" t1="0x80 0x7f" fmin="0 255 128"
      t2="0xff 0x80 0x80 0x00" t3="0x7f 0x80 0x00 0x00" sb="255 0 255 0" alarms="0xff 0xff 0xff" ;;
    zeros)
      inmax="0 0 0 0 0 0 0" inmin="0 0 0 0 0 0 0" t1="0 0" fmin="0 0 0" t2="0 0 0 0" t3="0 0 0 0" sb="0 0 0 0" alarms="0 0 0" ;;
  esac
  set -- $inmin
  n=0
  for max in $inmax; do
    w $((0x2b + 2 * n)) $max
    w $((0x2c + 2 * n)) $1
    shift
    n=$((n + 1))
  done
  set -- $t1; w 0x39 $1; w 0x3a $2
  set -- $fmin; w 0x3b $1; w 0x3c $2; w 0x3d $3
  set -- $alarms; w 0x41 $1; w 0x42 $2
  # over (degrees, low byte), then hysteresis
  set -- $t2; w 0x4e 0x01; w 0x55 $1; w 0x56 $2; w 0x53 $3; w 0x54 $4
  "$I2CSET" -y "$stub" 0x48 3 $(( $2 << 8 | $1 )) w; "$I2CSET" -y "$stub" 0x48 2 $(( $4 << 8 | $3 )) w
  set -- $t3; w 0x4e 0x02; w 0x55 $1; w 0x56 $2; w 0x53 $3; w 0x54 $4
  "$I2CSET" -y "$stub" 0x49 3 $(( $2 << 8 | $1 )) w; "$I2CSET" -y "$stub" 0x49 2 $(( $4 << 8 | $3 )) w
  set -- $alarms; w 0x4e 0x04; w 0x59 $1; w 0x5a $2; w 0x5b $3
  set -- $sb; w 0x4e 0x05; w 0x54 $1; w 0x55 $2; w 0x56 $3; w 0x57 $4
  w 0x4e 0x00
}
