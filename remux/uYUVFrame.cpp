// Encoded packets, their index, and decoded-picture records.
#include "uYUVFrame.h"

#include "TStream.h"
#include "uCommonLibs.h"
#include "uTFFmpegRemuxer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Replaces *ptr with size fresh bytes (none for size <= 0); raises std::bad_alloc.
void Reallocate(uint8_t*& ptr, int size)
{
    // Freeing first and nulling the pointer means a failed or zero-size request leaves ptr null,
    // so the owner's destructor has nothing to free twice. The old bytes are not carried over.
    av_freep(&ptr);
    if (size <= 0)
        return;
    ptr = static_cast<uint8_t*>(av_malloc(size));
    if (!ptr)
        throw std::bad_alloc();
}

}  // namespace

TEncodedPacket::~TEncodedPacket()
{
    av_freep(&ptr);
}

void TEncodedPacket::Allocate(int size)
{
    // Reallocate may throw, so the size is zeroed first: a failed packet then reads as empty
    // rather than claiming bytes behind a null ptr.
    ptrSize = 0;
    Reallocate(ptr, size);
    ptrSize = std::max(size, 0);
}

void TEncodedPacket::Allocate(const void* pByte, int pSize)
{
    // pByte must not point into this packet's own buffer, which is freed here before the copy is
    // made.
    Allocate(pSize);
    if (pSize > 0)
        std::memcpy(ptr, pByte, pSize);
}

TEncodedPackets::~TEncodedPackets()
{
    Clear();
}

void TEncodedPackets::Clear()
{
    // The list hands back plain object pointers, so the packets are deleted one by one before the
    // entries go. m_lookup holds the same pointers and must be emptied too, or FindItem could
    // return a deleted packet.
    for (int i = 0; i < m_items.Count(); ++i)
        delete static_cast<TEncodedPacket*>(m_items.GetObject(i));
    m_items.Clear();
    m_lookup.clear();
}

TEncodedPacket* TEncodedPackets::Add(TEncodedPacket* obj)
{
    // The key is taken from the packet now, so display_picture_number has to be set beforehand.
    // m_lookup is not updated: FindItem misses the packet until BuildLookupList runs again.
    m_items.AddObject(obj->display_picture_number, obj);
    return obj;
}

TEncodedPacket* TEncodedPackets::Add(int64_t dpn)
{
    auto* packet = new TEncodedPacket;
    packet->display_picture_number = dpn;
    return Add(packet);
}

TEncodedPacket* TEncodedPackets::GetEx(int idx) const
{
    return static_cast<TEncodedPacket*>(m_items.GetObject(idx));
}

TEncodedPacket* TEncodedPackets::FindItem(int64_t pos, int64_t size) const
{
    const std::pair<int64_t, int64_t> key(pos, size);
    // The search stops at the first key not below the wanted one, which may be a different key.
    // With (0, 100) and (100, 50) stored, asking for (100, 40) stops at (100, 50), and the
    // equality test turns that into nullptr.
    auto it = std::lower_bound(m_lookup.begin(), m_lookup.end(), key,
                               [](const auto& entry, const auto& k) { return entry.first < k; });
    return it != m_lookup.end() && it->first == key ? it->second : nullptr;
}

int64_t TEncodedPackets::GetFirstFrame() const
{
    return m_items.Count() > 0 ? GetEx(0)->display_picture_number : -1;
}

int64_t TEncodedPackets::GetLastFrame() const
{
    // Walks back past packets numbered -1: for 0, 1, -1 the answer is 1.
    for (int i = m_items.Count() - 1; i >= 0; --i)
        if (GetEx(i)->display_picture_number != -1)
            return GetEx(i)->display_picture_number;
    return -1;
}

void TEncodedPackets::BuildLookupList()
{
    m_lookup.clear();
    m_lookup.reserve(m_items.Count());
    for (int i = 0; i < m_items.Count(); ++i) {
        TEncodedPacket* packet = GetEx(i);
        // Position and size are copied into the key, so changing either in a packet later calls
        // for another rebuild.
        m_lookup.push_back({{packet->pkt_pos, packet->pkt_size}, packet});
    }
    // Stable: among equal pairs the first added is found, whatever the sort does.
    std::stable_sort(m_lookup.begin(), m_lookup.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

void TEncodedPackets::SaveToFile(const QString& FilePath) const
{
    DeleteFile(FilePath);
    TFileStream file(FilePath, fmCreate);
    for (int i = 0; i < m_items.Count(); ++i) {
        const TEncodedPacket* packet = GetEx(i);
        if (packet->ptrSize > 0)
            file.WriteBuffer(packet->ptr, packet->ptrSize);
    }
}

TYUVFrame::TYUVFrame(const TYUVFrame& obj)
    : index(obj.index), lock(obj.lock), shown(false), stream_index(obj.stream_index), pkt_pos(obj.pkt_pos),
      pkt_pts(obj.pkt_pts), pkt_dts(obj.pkt_dts), pkt_duration(obj.pkt_duration), pkt_size(obj.pkt_size),
      dpn(obj.dpn), width(obj.width), height(obj.height), format(obj.format)
{
    // ptr and ptrCapacity start at their defaults, null and 0, so this allocates just obj's
    // picture size, not its capacity.
    Reserve(obj.ptrSize);
    ptrSize = obj.ptrSize;
    if (ptrSize > 0)
        std::memcpy(ptr, obj.ptr, ptrSize);
}

TYUVFrame::~TYUVFrame()
{
    av_freep(&ptr);
}

void TYUVFrame::Reserve(int size)
{
    // The buffer only grows: with a capacity of 1000, a request for 800 keeps it and leaves
    // ptrSize to the caller. Growing discards the old bytes.
    if (ptrCapacity >= size)
        return;
    ptrCapacity = 0;
    ptrSize = 0;
    Reallocate(ptr, size);
    ptrCapacity = std::max(size, 0);
}

void TYUVFrame::Assign(const TYUVFrame& obj)
{
    // Copying onto itself would hand memcpy overlapping ranges, which is undefined.
    if (&obj == this)
        return;
    index = obj.index;
    lock = obj.lock;
    shown = obj.shown;
    stream_index = obj.stream_index;
    dpn = obj.dpn;
    pkt_pos = obj.pkt_pos;
    pkt_pts = obj.pkt_pts;
    pkt_size = obj.pkt_size;
    pkt_duration = obj.pkt_duration;
    width = obj.width;
    height = obj.height;
    format = obj.format;
    Reserve(obj.ptrSize);
    ptrSize = obj.ptrSize;
    if (ptrSize > 0)
        std::memcpy(ptr, obj.ptr, ptrSize);
}

void TYUVFrame::Allocate(const AVFrame* pFrame)
{
    if (!pFrame)
        return;
    pkt_pos = pFrame->pkt_pos;
    // A frame without a pts takes the decoder's estimate, which may itself be AV_NOPTS_VALUE.
    pkt_pts = pFrame->pts != AV_NOPTS_VALUE ? pFrame->pts : pFrame->best_effort_timestamp;
    pkt_size = pFrame->pkt_size;
    width = pFrame->width;
    height = pFrame->height;
    format = pFrame->format;
    // The byte count without row padding: a 4x2 YUV420P picture takes 8 + 2 + 2 = 12. Unusable
    // dimensions or formats give a negative value.
    const int size = av_image_get_buffer_size(AVPixelFormat(format), width, height, 1);
    if (size <= 0)
        return;
    // A large enough buffer is reused. Unlike in Reserve, running out of memory is logged instead
    // of thrown, and shows as a null ptr with ptrSize 0.
    if (ptrCapacity < size) {
        av_freep(&ptr);
        ptrCapacity = 0;
        ptrSize = 0;
        ptr = static_cast<uint8_t*>(av_malloc(size));
        if (!ptr) {
            RemuxDebugOut(QStringLiteral("Allocate pFrame, no mem"));
            return;
        }
        ptrCapacity = size;
    }
    ptrSize = size;
    av_image_copy_to_buffer(ptr, size, pFrame->data, pFrame->linesize, AVPixelFormat(format), width, height, 1);
}

void TYUVFrame::Deallocate()
{
    pkt_pos = pkt_pts = 0;
    pkt_size = width = height = format = 0;
    lock = false;
    av_freep(&ptr);
    // The capacity must fall with the pointer, or the next Reserve would take the freed buffer for
    // a usable one.
    ptrSize = ptrCapacity = 0;
}

void TYUVFrame::SaveToFile(const QString& FilePath) const
{
    TFileStream file(FilePath, fmCreate);
    if (ptrSize > 0)
        file.WriteBuffer(ptr, ptrSize);
}
