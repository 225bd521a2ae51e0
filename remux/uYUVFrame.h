#pragma once
// Packet-level records of the remux library: one compressed packet with its timing and bytes,
// a list of them keyed by display picture number with a lookup by (byte position, size), and a
// tightly packed copy of one decoded picture with the timing of its packet.

#include "UIntList.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class TEncodedPacket {
public:
    TEncodedPacket() = default;
    ~TEncodedPacket();
    TEncodedPacket(const TEncodedPacket&) = delete;
    TEncodedPacket& operator=(const TEncodedPacket&) = delete;

    // Replaces the bytes with size uninitialised bytes.
    void Allocate(int size);
    // Replaces the bytes with a copy of pSize bytes at pByte.
    void Allocate(const void* pByte, int pSize);

    int64_t display_picture_number = 0;
    int64_t pkt_pts = 0;
    int64_t pkt_dts = 0;
    int flags = 0;
    int64_t pkt_pos = 0;
    int pkt_size = 0;
    int64_t pkt_duration = 0;
    uint8_t* ptr = nullptr;  // owned
    int ptrSize = 0;
    QString pict_type;
};

class TEncodedPackets {
public:
    TEncodedPackets() = default;
    ~TEncodedPackets();
    TEncodedPackets(const TEncodedPackets&) = delete;
    TEncodedPackets& operator=(const TEncodedPackets&) = delete;

    int64_t Count() const { return m_items.Count(); }
    void Clear();
    // The list owns obj from now on.
    TEncodedPacket* Add(TEncodedPacket* obj);
    TEncodedPacket* Add(int64_t dpn);
    TEncodedPacket* GetEx(int idx) const;
    // The packet at that byte position with that size, by the lookup BuildLookupList made last;
    // nullptr when none (or before the first BuildLookupList).
    TEncodedPacket* FindItem(int64_t pos, int64_t size) const;
    // Display picture number of the first packet; -1 for an empty list.
    int64_t GetFirstFrame() const;
    // Display picture number of the last packet whose number is not -1; -1 when none.
    int64_t GetLastFrame() const;
    void BuildLookupList();
    // Writes every packet's bytes end to end, replacing the file. Raises the stream's exception
    // when the file can't be written.
    void SaveToFile(const QString& FilePath) const;

private:
    mutable TIntList m_items;  // value: display picture number, object: the packet (owned)
    // (position, size) -> packet, sorted; the pair itself is the key, so no two pairs collide.
    std::vector<std::pair<std::pair<int64_t, int64_t>, TEncodedPacket*>> m_lookup;
};

class TYUVFrame {
public:
    TYUVFrame() = default;
    // A copy of obj with shown cleared and a buffer of exactly obj's ptrSize.
    explicit TYUVFrame(const TYUVFrame& obj);
    ~TYUVFrame();
    TYUVFrame& operator=(const TYUVFrame&) = delete;

    // Copies obj except pkt_dts; grows the buffer when needed.
    void Assign(const TYUVFrame& obj);
    // Takes a decoded picture (packed, alignment 1) and its packet's timing; nothing for nullptr.
    void Allocate(const AVFrame* pFrame);
    // Frees the picture and clears the picture and packet fields (index, dpn, shown, stream_index,
    // pkt_dts and pkt_duration keep their values).
    void Deallocate();
    // Writes the ptrSize picture bytes, replacing the file.
    void SaveToFile(const QString& FilePath) const;

    int64_t index = 0;
    bool lock = false;
    bool shown = false;
    int stream_index = -1;
    int64_t pkt_pos = 0;
    int64_t pkt_pts = 0;
    int64_t pkt_dts = 0;
    int64_t pkt_duration = 1;
    int pkt_size = 0;
    int64_t dpn = -1;
    int width = 0;
    int height = 0;
    int format = 0;
    uint8_t* ptr = nullptr;  // owned
    int ptrSize = 0;
    int ptrCapacity = 0;

private:
    void Reserve(int size);
};
