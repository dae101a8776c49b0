/* The floor of one readout through the kernel's adapter: the 82 transfers a
 * one-shot makes of a W83782D (5 to identify the chip, 77 to read it: 56
 * reads, its readings and its limits and alarms, and seven bank switches of
 * three cycles each), on one open of the node, with the 4 changes of slave
 * address, and nothing else. A static C program, so that
 * the figure beside Korvex's is the bus's cost and the process's least.
 * Usage: korvex-i2c-floor /dev/i2c-N */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { chip = 0x2D, temp4 = 0x48, temp5 = 0x49, bank_select = 0x4E };

static int fd, slave = -1;

static int transfer(int address, char rw, unsigned char command, unsigned char *value)
{
    if (address != slave) {
        if (ioctl(fd, I2C_SLAVE, address) != 0) return -1;
        slave = address;
    }
    union i2c_smbus_data data;
    data.byte = *value;
    struct i2c_smbus_ioctl_data args = {rw == 'r' ? I2C_SMBUS_READ : I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data};
    if (ioctl(fd, I2C_SMBUS, &args) != 0) return -1;
    *value = data.byte;
    return 0;
}

static unsigned char sum;
static int failed;

static void rd(int address, unsigned char command)
{
    unsigned char v = 0;
    failed |= transfer(address, 'r', command, &v);
    sum += v;
}

static void wr(unsigned char command, unsigned char value) { failed |= transfer(chip, 'w', command, &value); }

/* As the chip's bank is chosen: read 0x4E, write it, read it back. */
static void bank(unsigned char b)
{
    unsigned char v = 0;
    failed |= transfer(chip, 'r', bank_select, &v);
    wr(bank_select, (unsigned char)((b & 0x07) | (v & 0x80)));
    rd(chip, bank_select);
}

int main(int argc, char **argv)
{
    if (argc != 2) return fprintf(stderr, "usage: korvex-i2c-floor /dev/i2c-N\n"), 2;
    fd = open(argv[1], O_RDWR);
    if (fd < 0) return perror(argv[1]), 3;
    /* The identification: both vendor bytes and the chip's identifier. */
    wr(bank_select, 0x80);
    rd(chip, 0x4F);
    wr(bank_select, 0x00);
    rd(chip, 0x4F);
    rd(chip, 0x58);
    /* The readout. */
    bank(0);
    for (unsigned char r = 0x20; r <= 0x26; ++r) rd(chip, r);
    rd(chip, 0x47);
    rd(chip, 0x4B); /* fan 3's divisor */
    rd(chip, 0x5D); /* the divisors' third bits */
    for (unsigned char r = 0x28; r <= 0x2A; ++r) rd(chip, r);
    rd(chip, 0x27);
    /* The limits: each input's, Temp 01's, the fans' lowest counts. */
    for (unsigned char r = 0x2B; r <= 0x3D; ++r) rd(chip, r);
    bank(1);
    rd(chip, 0x51);
    rd(chip, 0x50);
    for (unsigned char r = 0x53; r <= 0x56; ++r) rd(chip, r);
    bank(2);
    rd(chip, 0x51);
    rd(chip, 0x50);
    for (unsigned char r = 0x53; r <= 0x56; ++r) rd(chip, r);
    bank(0);
    rd(temp4, 0x00);
    rd(temp5, 0x00);
    bank(4); /* the real-time status */
    for (unsigned char r = 0x59; r <= 0x5B; ++r) rd(chip, r);
    bank(5);
    rd(chip, 0x51);
    rd(chip, 0x50);
    for (unsigned char r = 0x54; r <= 0x57; ++r) rd(chip, r);
    bank(0);
    printf("%u\n", sum);
    return failed ? 5 : 0;
}
