#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace {

using tova_test::get_le;
using tova_test::kAudio;
using tova_test::kSave;
using tova_test::load_message;
using tova_test::put_le;
using tova_test::SessionConsole;
using Bytes = std::vector<std::uint8_t>;

TEST(DeviceRecord, FreshConsoleRoundTripsByteIdentically) {
    SessionConsole a, b;
    const Bytes record = a.save();
    EXPECT_EQ(record.size(), 635'507u + gba::SimulationStateCodec::kHardwareTailBytes);
    ASSERT_TRUE(b.load(record));
    EXPECT_EQ(b.save(), record);
}

TEST(DeviceRecord, SizeGrowsByTheThreeVectors) {
    SessionConsole a;
    a.bus->save.configure_sram(0x8000);
    a.bus->save.configure_flash(0x10000);
    a.bus->save.configure_eeprom(8192);
    a.bus->save.eeprom_write_bit(1);
    a.bus->save.eeprom_write_bit(1);
    a.bus->save.eeprom_write_bit(0);
    EXPECT_EQ(a.save().size(), 635'507u + 0x8000 + 3 + 0x10000 + gba::SimulationStateCodec::kHardwareTailBytes);
}

// Every item of the fixed prefix gets its own value and is found at its offset.
TEST(DeviceRecord, EveryPrefixItemSitsAtItsOffset) {
    SessionConsole a;
    gba::GbaBus& bus = *a.bus;
    for (std::size_t i = 0; i < bus.ewram.size(); ++i) bus.ewram[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < bus.iwram.size(); ++i) bus.iwram[i] = static_cast<std::uint8_t>(i * 5 + 2);
    for (std::size_t i = 0; i < bus.palette.size(); ++i) bus.palette[i] = static_cast<std::uint8_t>(i * 3 + 3);
    for (std::size_t i = 0; i < bus.vram.size(); ++i) bus.vram[i] = static_cast<std::uint8_t>(i * 11 + 4);
    for (std::size_t i = 0; i < bus.oam.size(); ++i) bus.oam[i] = static_cast<std::uint8_t>(i * 13 + 5);
    for (std::size_t i = 0; i < bus.io.regs.size(); ++i) bus.io.regs[i] = static_cast<std::uint8_t>(i * 17 + 6);
    bus.last_bios_word = 0xB105B105;
    bus.bios_readable = false;
    bus.bios_latch = 0xE3A02004;
    bus.access_pc = 0x08000124;
    bus.access_thumb = true;
    bus.memctl = 0x0E000020;
    bus.waits->n16[2] = 3;
    bus.waits->prefetch_head = 0x080001F0;
    bus.io.halted = 1;
    bus.io.keys_host = 0x3FE;
    bus.io.keys_synth = 0x2FF;
    for (int i = 0; i < 4; ++i) {
        bus.io.timer_rld[i] = static_cast<std::uint16_t>(0x1000 + i);
        bus.io.timer_cnt[i] = static_cast<std::uint16_t>(0x2000 + i);
        bus.io.timer_ctl[i] = static_cast<std::uint16_t>(0x00C0 + i);
        bus.io.timer_acc[i] = 100u + i;
        bus.io.dma_src[i] = 0x02000000u + 0x10u * i;
        bus.io.dma_dst[i] = 0x03000000u + 0x10u * i;
    }
    bus.io.sio_active = 1;
    bus.io.sio_remaining = 1234;
    bus.io.dma_steal = 77;
    const Bytes r = a.save();

    struct Item {
        const char* name;
        std::size_t offset;
        int width;
        std::uint64_t value;
    };
    const Item items[] = {
        {"EWRAM first", 0x00000, 1, 1},
        {"EWRAM last", 0x3FFFF, 1, static_cast<std::uint8_t>(0x3FFFF * 7 + 1)},
        {"IWRAM first", 0x40000, 1, 2},
        {"IWRAM last", 0x47FFF, 1, static_cast<std::uint8_t>(0x7FFF * 5 + 2)},
        {"palette first", 0x48000, 1, 3},
        {"palette last", 0x483FF, 1, static_cast<std::uint8_t>(0x3FF * 3 + 3)},
        {"VRAM first", 0x48400, 1, 4},
        {"VRAM last", 0x603FF, 1, static_cast<std::uint8_t>(0x17FFF * 11 + 4)},
        {"OAM first", 0x60400, 1, 5},
        {"OAM last", 0x607FF, 1, static_cast<std::uint8_t>(0x3FF * 13 + 5)},
        {"last BIOS word", 0x60800, 4, 0xB105B105},
        {"BIOS readable", 0x60804, 1, 0},
        {"BIOS latch", 0x60805, 4, 0xE3A02004},
        {"open-bus address", 0x60809, 4, 0x08000124},
        {"open-bus Thumb", 0x6080D, 1, 1},
        {"MEMCNT", 0x6080E, 4, 0x0E000020},
        {"EWRAM wait", 0x60812, 1, 3},
        {"prefetch head", 0x60813, 4, 0x080001F0},
        {"I/O first", 0x60817, 1, 6},
        {"I/O last", 0x60C16, 1, static_cast<std::uint8_t>(0x3FF * 17 + 6)},
        {"halted", 0x60C17, 1, 1},
        {"host keys", 0x60C18, 2, 0x3FE},
        {"synthesized keys", 0x60C1A, 2, 0x2FF},
        {"timer 0 reload", 0x60C1C, 2, 0x1000},
        {"timer 3 reload", 0x60C22, 2, 0x1003},
        {"timer 0 counter", 0x60C24, 2, 0x2000},
        {"timer 3 counter", 0x60C2A, 2, 0x2003},
        {"timer 0 control", 0x60C2C, 2, 0xC0},
        {"timer 3 control", 0x60C32, 2, 0xC3},
        {"timer 0 remainder", 0x60C34, 4, 100},
        {"timer 3 remainder", 0x60C40, 4, 103},
        {"DMA 0 source", 0x60C44, 4, 0x02000000},
        {"DMA 3 source", 0x60C50, 4, 0x02000030},
        {"DMA 0 destination", 0x60C54, 4, 0x03000000},
        {"DMA 3 destination", 0x60C60, 4, 0x03000030},
        {"serial busy", 0x60C64, 1, 1},
        {"serial cycles", 0x60C65, 4, 1234},
        {"DMA cycles owed", 0x60C69, 4, 77},
    };
    for (const Item& it : items) EXPECT_EQ(get_le(r, it.offset, it.width), it.value) << it.name;

    SessionConsole b;
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.save(), r);
    EXPECT_EQ(b.bus->access_pc, 0x08000124u);
    EXPECT_EQ(b.bus->io.dma_steal, 77u);
}

// Save chip, clock, GPIO and picture processor: the variable part. Items the
// devices keep private are written into the record and read back through
// their accessors.
TEST(DeviceRecord, EverySaveClockGpioAndPpuItemSitsAtItsOffset) {
    SessionConsole a;
    gba::GbaSave& s = a.bus->save;
    s.configure_sram(0x8000);
    s.configure_eeprom(512);
    s.configure_flash(0x10000);
    for (std::size_t i = 0; i < s.sram.size(); ++i) s.sram[i] = static_cast<std::uint8_t>(i * 3 + 1);
    for (std::size_t i = 0; i < s.eeprom.size(); ++i) s.eeprom[i] = static_cast<std::uint8_t>(i * 5 + 2);
    for (std::size_t i = 0; i < s.flash.size(); ++i) s.flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    s.dirty = true;
    s.eeprom_request = {1, 0, 1};
    s.eeprom_reading = true;
    s.eeprom_read_offset = 0x1F8;
    s.eeprom_read_index = 17;
    s.flash_state = 5;
    s.flash_id_mode = true;
    gba::GbaRtc& rtc = a.bus->rtc;
    rtc.enabled = true;
    rtc.sck_level = true;
    rtc.cs_level = true;
    rtc.output_bit = 1;
    rtc.transfer_state = 3;
    rtc.command_shift = 0x65;
    rtc.bit_index = 5;
    rtc.byte_index = 2;
    rtc.byte_count = 7;
    for (int i = 0; i < 7; ++i) rtc.buffer[i] = static_cast<std::uint8_t>(0x21 + i);
    rtc.register_index = 2;
    rtc.lsb_first = true;
    rtc.status = 0x40;
    rtc.offset_seconds = -3600;
    rtc.clock_started = true;
    rtc.base_seconds = 1'200'000'000;
    rtc.emulated_cycles = 0x123456789ull;
    a.bus->gpio.data_latch = 0x5;
    a.bus->gpio.driven_bits = 0x2;
    a.bus->gpio.direction = 0xD;
    a.bus->gpio.read_enable = 1;
    a.ppu->line = 100;
    a.ppu->vcount = 100;
    a.ppu->dot = 250;
    a.ppu->cycle_remainder = 2;
    a.ppu->frame_counter = 0x1122334455ull;
    Bytes r = a.save();

    const std::size_t eeprom = kSave + 13 + 0x8000;
    const std::size_t flash = eeprom + 8226;
    const std::size_t rtc0 = flash + 22 + 0x10000;
    const std::size_t gpio = rtc0 + 62;
    const std::size_t ppu = gpio + 4;
    struct Item {
        const char* name;
        std::size_t offset;
        int width;
        std::uint64_t value;
    };
    const Item items[] = {
        {"SRAM selected", kSave, 1, 1},
        {"SRAM size", kSave + 1, 8, 0x8000},
        {"SRAM count", kSave + 9, 4, 0x8000},
        {"SRAM first", kSave + 13, 1, 1},
        {"SRAM last", kSave + 13 + 0x7FFF, 1, static_cast<std::uint8_t>(0x7FFF * 3 + 1)},
        {"EEPROM selected", eeprom, 1, 1},
        {"unsaved changes", eeprom + 1, 1, 1},
        {"EEPROM size", eeprom + 2, 8, 512},
        {"EEPROM address bits", eeprom + 10, 4, 6},
        {"EEPROM address mask", eeprom + 14, 4, 63},
        {"EEPROM first", eeprom + 18, 1, 2},
        {"EEPROM last", eeprom + 18 + 8191, 1, static_cast<std::uint8_t>(8191 * 5 + 2)},
        {"EEPROM request count", eeprom + 8210, 4, 3},
        {"EEPROM request bits", eeprom + 8214, 3, 0x010001},
        {"EEPROM reading", eeprom + 8217, 1, 1},
        {"EEPROM read address", eeprom + 8218, 4, 0x1F8},
        {"EEPROM read bit", eeprom + 8222, 4, 17},
        {"Flash selected", flash, 1, 1},
        {"Flash size", flash + 1, 8, 0x10000},
        {"Flash banks", flash + 9, 4, 1},
        {"Flash maker", flash + 13, 1, 0xC2},
        {"Flash device", flash + 14, 1, 0x1C},
        {"Flash command state", flash + 15, 1, 5},
        {"Flash ID mode", flash + 16, 1, 1},
        {"Flash bank", flash + 17, 1, 0},
        {"Flash count", flash + 18, 4, 0x10000},
        {"Flash first", flash + 22, 1, 3},
        {"RTC present", rtc0, 1, 1},
        {"SCK", rtc0 + 1, 1, 1},
        {"CS", rtc0 + 2, 1, 1},
        {"SIO out", rtc0 + 3, 1, 1},
        {"transfer phase", rtc0 + 4, 4, 3},
        {"command shift", rtc0 + 8, 1, 0x65},
        {"bit index", rtc0 + 9, 1, 5},
        {"byte index", rtc0 + 10, 8, 2},
        {"byte count", rtc0 + 18, 8, 7},
        {"data bytes", rtc0 + 26, 7, 0x27262524232221ull},
        {"selected register", rtc0 + 33, 1, 2},
        {"LSB first", rtc0 + 34, 1, 1},
        {"status", rtc0 + 35, 1, 0x40},
        {"time offset", rtc0 + 36, 8, static_cast<std::uint64_t>(-3600)},
        {"base set", rtc0 + 44, 1, 1},
        {"base time", rtc0 + 45, 8, 1'200'000'000},
        {"emulated clock", rtc0 + 53, 1, 1},
        {"emulated cycles", rtc0 + 54, 8, 0x123456789ull},
        {"GPIO data", gpio, 1, 5},
        {"GPIO driven", gpio + 1, 1, 2},
        {"GPIO direction", gpio + 2, 1, 0xD},
        {"GPIO read enable", gpio + 3, 1, 1},
        {"line", ppu, 4, 100},
        {"dot", ppu + 4, 4, 250},
        {"cycle remainder", ppu + 8, 4, 2},
        {"VCOUNT", ppu + 12, 2, 100},
        {"frame counter", ppu + 14, 8, 0x1122334455ull},
    };
    for (const Item& it : items) EXPECT_EQ(get_le(r, it.offset, it.width), it.value) << it.name;
    ASSERT_EQ(r.size(), ppu + 22 + 1 + 24 + 2 * 115'200 + gba::SimulationStateCodec::kHardwareTailBytes);

    // Private items: the latched flag, the affine references and both frames.
    put_le(r, ppu + 22, 1, 1);
    const std::size_t refs = ppu + 23;
    put_le(r, refs, 0xFFFFFF00u, 4);   // BG2 X = -256
    put_le(r, refs + 4, 0x00012345u, 4);
    put_le(r, refs + 8, 0x01000100u, 4);  // Y loaded, Y written
    put_le(r, refs + 12, 0x7FFFFFFFu, 4);
    put_le(r, refs + 16, 0x80000000u, 4);
    put_le(r, refs + 20, 0x00010001u, 4);  // X loaded, X written
    const std::size_t live = refs + 24, latched = live + 115'200;
    r[live] = 0xAA;
    r[live + 115'199] = 0xAB;
    r[latched] = 0xBA;
    r[latched + 115'199] = 0xBB;
    SessionConsole b;
    ASSERT_TRUE(b.load(r)) << load_message(b, r);
    EXPECT_TRUE(b.ppu->latched());
    const auto& bg2 = b.ppu->affine_reference(2);
    const auto& bg3 = b.ppu->affine_reference(3);
    EXPECT_EQ(bg2.x, -256);
    EXPECT_EQ(bg2.y, 0x12345);
    EXPECT_EQ(bg2.x_loaded, 0);
    EXPECT_EQ(bg2.y_loaded, 1);
    EXPECT_EQ(bg2.x_written, 0);
    EXPECT_EQ(bg2.y_written, 1);
    EXPECT_EQ(bg3.x, 0x7FFFFFFF);
    EXPECT_EQ(bg3.y, INT32_MIN);
    EXPECT_EQ(bg3.x_loaded, 1);
    EXPECT_EQ(bg3.y_loaded, 0);
    EXPECT_EQ(bg3.x_written, 1);
    EXPECT_EQ(bg3.y_written, 0);
    EXPECT_EQ(b.ppu->live_framebuffer()[0], 0xAA);
    EXPECT_EQ(b.ppu->live_framebuffer()[115'199], 0xAB);
    EXPECT_EQ(b.ppu->latched_framebuffer()[0], 0xBA);
    EXPECT_EQ(b.ppu->latched_framebuffer()[115'199], 0xBB);
    EXPECT_EQ(b.bus->rtc.register_index, 2);
    EXPECT_EQ(b.bus->rtc.offset_seconds, -3600);
    EXPECT_EQ(b.save(), r);
}

// The sound block's private fields, written at their documented offsets and read
// back through the unit's accessors.
TEST(DeviceRecord, EverySoundItemSitsAtItsOffset) {
    SessionConsole a;
    Bytes r = a.save();
    const auto at = [&](std::size_t off, std::uint64_t v, int w) { put_le(r, kAudio + off, v, w); };
    // Channel 1, then channel 2 with other values.
    for (int ch = 0; ch < 2; ++ch) {
        const std::size_t b = ch ? 0x17 : 0;
        at(b + 0x00, 1, 1);
        at(b + 0x01, 1 + ch, 1);
        at(b + 0x02, 40 + ch, 1);
        at(b + 0x03, 1, 1);
        at(b + 0x04, 9 + ch, 1);
        at(b + 0x05, 1, 1);
        at(b + 0x06, 3 + ch, 1);
        at(b + 0x07, 12 + ch, 1);
        at(b + 0x08, 1500 + ch, 2);
        at(b + 0x0A, 300 + ch, 4);
        at(b + 0x0E, 5 + ch, 1);
        at(b + 0x0F, 200 + ch, 4);
        at(b + 0x13, 50 + ch, 4);
    }
    at(0x2E, 6, 1);
    at(0x2F, 1, 1);
    at(0x30, 5, 1);
    at(0x31, 77, 4);
    // Wave.
    at(0x35, 1, 1);
    at(0x36, 1, 1);
    at(0x37, 1, 1);
    at(0x38, 1, 1);
    at(0x39, 200, 2);
    at(0x3B, 1, 1);
    at(0x3C, 2, 1);
    at(0x3D, 1, 1);
    at(0x3E, 1800, 2);
    at(0x40, 1000, 4);
    at(0x44, 63, 1);
    at(0x45, 60, 4);
    for (int i = 0; i < 32; ++i) at(0x49 + i, 0x10 + i, 1);
    // Noise.
    at(0x69, 1, 1);
    at(0x6A, 33, 1);
    at(0x6B, 1, 1);
    at(0x6C, 11, 1);
    at(0x6D, 1, 1);
    at(0x6E, 6, 1);
    at(0x6F, 8, 1);
    at(0x70, 5, 1);
    at(0x71, 1, 1);
    at(0x72, 13, 1);
    at(0x73, 0x1234, 2);
    at(0x75, 999, 4);
    at(0x79, 123, 4);
    at(0x7D, 45, 4);
    // Mixer.
    at(0x81, 1, 1);
    at(0x82, 5, 1);
    at(0x83, 6, 1);
    at(0x8C, 2, 1);
    // FIFOs: A with 3 words from slot 2, B empty but mid-word.
    for (int i = 0; i < 8; ++i) at(0x8D + 4 * i, 0xA0000000u + i, 4);
    at(0x8D + 0x20, 5, 1);
    at(0x8D + 0x21, 2, 1);
    at(0x8D + 0x22, 3, 1);
    at(0x8D + 0x23, 0xCAFEBABE, 4);
    at(0x8D + 0x27, 3, 1);
    for (int i = 0; i < 16; ++i) at(0x8D + 0x28 + i, 0x40 + i, 1);
    at(0xC5 + 0x23, 0x0BADF00D, 4);
    at(0xC5 + 0x27, 4, 1);
    at(0xC5 + 0x28 + 15, 0x80, 1);
    at(0xFD, 0x0001000100010001ull, 8);  // left and timer 1 of both FIFOs
    at(0x105, 0x4200, 2);                 // SOUNDBIAS: 256 cycles a sample
    at(0x107, 256, 4);
    at(0x10B, 700, 4);
    at(0x10F, 0x8001, 2);
    at(0x10F + 2, 0x7FFE, 2);
    at(0x14F, 1, 4);

    SessionConsole b;
    ASSERT_TRUE(b.load(r)) << load_message(b, r);
    const gba::GbaAudio& u = b.bus->audio;
    EXPECT_EQ(u.ch1().duty, 1);
    EXPECT_EQ(u.ch1().length, 40);
    EXPECT_EQ(u.ch1().initial_volume, 9);
    EXPECT_EQ(u.ch1().envelope_step, 3);
    EXPECT_EQ(u.ch1().volume, 12);
    EXPECT_EQ(u.ch1().frequency, 1500);
    EXPECT_EQ(u.ch1().frequency_timer, 300u);
    EXPECT_EQ(u.ch1().duty_position, 5);
    EXPECT_EQ(u.ch1().envelope_counter, 200u);
    EXPECT_EQ(u.ch1().length_counter, 50u);
    EXPECT_EQ(u.ch2().duty, 2);
    EXPECT_EQ(u.ch2().frequency, 1501);
    EXPECT_EQ(u.ch2().length_counter, 51u);
    EXPECT_EQ(u.ch1().sweep_shift, 6);
    EXPECT_EQ(u.ch1().sweep_negate, 1);
    EXPECT_EQ(u.ch1().sweep_time, 5);
    EXPECT_EQ(u.ch1().sweep_counter, 77u);
    EXPECT_EQ(u.ch3().bank, 1);
    EXPECT_EQ(u.ch3().length, 200);
    EXPECT_EQ(u.ch3().volume_code, 2);
    EXPECT_EQ(u.ch3().force_75, 1);
    EXPECT_EQ(u.ch3().frequency, 1800);
    EXPECT_EQ(u.ch3().frequency_timer, 1000u);
    EXPECT_EQ(u.ch3().position, 63);
    EXPECT_EQ(u.ch3().length_counter, 60u);
    EXPECT_EQ(u.wave_ram()[0], 0x10);
    EXPECT_EQ(u.wave_ram()[31], 0x2F);
    EXPECT_EQ(u.ch4().length, 33);
    EXPECT_EQ(u.ch4().initial_volume, 11);
    EXPECT_EQ(u.ch4().envelope_step, 6);
    EXPECT_EQ(u.ch4().volume, 8);
    EXPECT_EQ(u.ch4().divisor_code, 5);
    EXPECT_EQ(u.ch4().width7, 1);
    EXPECT_EQ(u.ch4().shift, 13);
    EXPECT_EQ(u.ch4().shift_register, 0x1234);
    EXPECT_EQ(u.ch4().timer, 999u);
    EXPECT_EQ(u.ch4().envelope_counter, 123u);
    EXPECT_EQ(u.ch4().length_counter, 45u);
    EXPECT_TRUE(u.master_enable());
    EXPECT_EQ(u.fifo(0).words[7], 0xA0000007u);
    EXPECT_EQ(u.fifo(0).write_index, 5);
    EXPECT_EQ(u.fifo(0).read_index, 2);
    EXPECT_EQ(u.fifo(0).count, 3);
    EXPECT_EQ(u.fifo(0).current_word, 0xCAFEBABEu);
    EXPECT_EQ(u.fifo(0).bytes_remaining, 3);
    EXPECT_EQ(u.fifo(0).slot_samples[15], 0x4F);
    EXPECT_EQ(u.fifo(1).current_word, 0x0BADF00Du);
    EXPECT_EQ(u.fifo(1).bytes_remaining, 4);
    EXPECT_EQ(u.fifo(1).slot_samples[15], -128);
    EXPECT_EQ(u.fifo_control(0).left, 1);
    EXPECT_EQ(u.fifo_control(0).right, 0);
    EXPECT_EQ(u.fifo_control(0).timer, 1);
    EXPECT_EQ(u.fifo_control(1).full_volume, 0);
    EXPECT_EQ(u.fifo_control(1).timer, 1);
    EXPECT_EQ(u.soundbias(), 0x4200);
    EXPECT_EQ(u.cycles_per_sample(), 256u);
    EXPECT_EQ(u.samples_per_event(), 4u);
    EXPECT_EQ(u.cycle_accumulator(), 700u);
    EXPECT_EQ(u.slots_mixed(), 1u);
    EXPECT_EQ(b.save(), r);
    // The block is 339 bytes: the save chip follows at its own offset.
    EXPECT_EQ(kAudio + gba::SimulationStateCodec::kAudioBlockBytes, kSave);
}

// A chip that shrinks from 8 KiB to 512 bytes addresses no block past its
// new end, so its record stays loadable.
TEST(DeviceRecord, AnEepromThatShrinksKeepsALoadableRecord) {
    SessionConsole a;
    gba::GbaSave& s = a.bus->save;
    s.configure_eeprom(8192);
    const std::uint32_t block = 1000;
    s.eeprom_write_bit(1);
    s.eeprom_write_bit(1);
    for (int i = 13; i >= 0; --i) s.eeprom_write_bit((block >> i) & 1);
    s.eeprom_write_bit(0);
    ASSERT_TRUE(s.eeprom_reading);
    ASSERT_EQ(s.eeprom_read_offset, block * 8);
    for (int i = 0; i < 68; ++i) s.eeprom_read_bit();
    ASSERT_TRUE(s.eeprom_observe_request_length(9));
    EXPECT_EQ(s.eeprom_size, 512u);
    EXPECT_EQ(s.eeprom_read_offset, 0u);
    const Bytes r = a.save();
    SessionConsole b;
    EXPECT_TRUE(b.load(r)) << load_message(b, r);
}

TEST(DeviceRecord, ATrailingByteLoadsButReturnsFalseWithoutRefreshingWaits) {
    SessionConsole a;
    a.bus->io.regs[0x204] = 0x14;  // WAITCNT: ROM 0 waits 2/1
    Bytes r = a.save();
    r.push_back(0);
    SessionConsole b;
    const std::uint8_t rom_wait_before = b.bus->waits->n16[8];
    EXPECT_FALSE(b.load(r));
    EXPECT_EQ(b.bus->io.regs[0x204], 0x14);  // the items were stored
    EXPECT_EQ(b.bus->waits->n16[8], rom_wait_before);
    r.pop_back();
    EXPECT_TRUE(b.load(r));
    EXPECT_NE(b.bus->waits->n16[8], rom_wait_before);
}

TEST(DeviceRecord, CutRecordsFailWithTheirMessages) {
    SessionConsole a;
    const Bytes r = a.save();
    SessionConsole b;
    EXPECT_EQ(load_message(b, Bytes(r.begin(), r.begin() + 1000)), "truncated state region");
    EXPECT_EQ(load_message(b, Bytes(r.begin(), r.begin() + kSave + 13 + 18 + 100)), "truncated simulation state");
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, kAudio + 5, kSave + 1, r.size() - 1}) {
        SessionConsole c;
        EXPECT_FALSE(c.load(Bytes(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
}

TEST(DeviceRecord, QualificationRefusesBeforeAnyByteMoves) {
    SessionConsole src;
    src.bus->ewram[0] = 0x5A;
    const Bytes r = src.save();
    struct Case {
        const char* name;
        void (*spoil)(SessionConsole&);
        const char* message;
    };
    const Case cases[] = {
        {"solar sensor", [](SessionConsole& c) { c.bus->solar.enabled = true; },
         "cartridge peripheral is not qualified for multiplayer"},
        {"gyro", [](SessionConsole& c) { c.bus->gyro.enabled = true; },
         "cartridge peripheral is not qualified for multiplayer"},
        {"ROM mapper", [](SessionConsole& c) { c.bus->matrix.enabled = true; },
         "cartridge peripheral is not qualified for multiplayer"},
        {"view margin", [](SessionConsole& c) { c.ppu->set_view_margins(0, 0, 0, 8); },
         "expanded view is not qualified for multiplayer"},
    };
    for (const Case& c : cases) {
        SessionConsole dst;
        c.spoil(dst);
        EXPECT_EQ(load_message(dst, r), c.message) << c.name;
        EXPECT_EQ(dst.bus->ewram[0], 0) << c.name;
        EXPECT_THROW(dst.save(), std::invalid_argument) << c.name;
    }
}

TEST(DeviceRecord, ShadowMixerRefusesAtTheSoundBlock) {
    SessionConsole src;
    src.bus->io.regs[0] = 0x80;
    const Bytes r = src.save();
    SessionConsole dst;
    unsetenv("OXBOW_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    dst.bus->audio.configure_shadow({{0x10, 0x03000401}}, nullptr, 0, dst.bus->ewram.data(), dst.bus->ewram.size(),
                                    dst.bus->iwram.data(), dst.bus->iwram.size(), true);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dst.bus->audio.shadow_enabled());
    EXPECT_EQ(load_message(dst, r), "audio shadow is not qualified for multiplayer");
    EXPECT_EQ(dst.bus->io.regs[0], 0x80);  // the I/O block came before
    EXPECT_THROW(dst.save(), std::invalid_argument);
}

TEST(DeviceRecord, AClockOffTheEmulatedClockCannotBeSaved) {
    SessionConsole c;
    c.bus->rtc.emulated_clock = false;
    gba::SimulationArchive<false> out;
    try {
        gba::append_device_state(out, *c.bus, *c.ppu);
        FAIL() << "saved";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid emulated RTC state");
    }
    // The clock items were appended before the check.
    EXPECT_EQ(out.output.size(), kSave + 8258 + 62);
}

}  // namespace
